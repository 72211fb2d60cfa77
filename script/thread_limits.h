#pragma once
// What the process and the calling thread have left: resident memory and stack.

#include <cstddef>
#include <optional>

namespace tovani::script {

/// The process's resident set in bytes; nullopt where the system does not say.
std::optional<std::size_t> process_resident_bytes();

/// Bytes of stack left below the caller's frame on this thread; nullopt where unknown.
std::optional<std::size_t> stack_bytes_left();

} // namespace tovani::script
