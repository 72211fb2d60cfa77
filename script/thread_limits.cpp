#include "script/thread_limits.h"

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <psapi.h>
#include <windows.h>
#elif defined(__linux__)
#include <pthread.h>
#include <unistd.h>
#endif

namespace tovani::script {

std::optional<std::size_t> process_resident_bytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return counters.WorkingSetSize;
    }
    return std::nullopt;
#elif defined(__linux__)
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) {
        return std::nullopt;
    }
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    if (read != 2) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
    return std::nullopt;
#endif
}

std::optional<std::size_t> stack_bytes_left() {
    volatile char here = 0;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return sp > low ? std::optional<std::size_t>(sp - low) : std::nullopt;
#elif defined(__linux__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return std::nullopt;
    }
    void* base = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    if (got != 0 || sp <= low) {
        return std::nullopt;
    }
    return sp - low;
#else
    return std::nullopt;
#endif
}

} // namespace tovani::script
