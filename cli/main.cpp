/*
 * Calls return_large_blocks_to_system, then passes every argument, including the program name, to
 * run_cli with standard output and error.
 */
#include <iostream>

#include "cli/cli.h"
#include "http/memory_budget.h"

int main(int argc, char** argv) {
    tovani::return_large_blocks_to_system();
    std::vector<std::string> args(argv, argv + argc);
    return tovani::cli::run_cli(args, std::cout, std::cerr);
}
