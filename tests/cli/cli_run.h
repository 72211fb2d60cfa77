#pragma once
// The command line run in this process, as `tovani ARGS...` would run: its exit status and
// what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace tovani::cli {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline CliRun run(std::vector<std::string> args) {
    args.insert(args.begin(), "tovani");
    std::ostringstream out, err;
    const int status = run_cli(args, out, err);
    return {status, out.str(), err.str()};
}

} // namespace tovani::cli
