/*
 * Reports how much memory the process holds in RAM and how much stack is left below the caller,
 * for code that must stop work before either runs out. Each function asks the platform: Windows
 * process counters and thread stack limits, or Linux /proc/self/statm and pthread stack
 * attributes. On any other system, or when the platform gives no answer, each returns nullopt. The
 * Linux paths cache what cannot change, so both stay cheap to call often.
 */
#include "script/thread_limits.h"

#include <cstdint>
#include <cstdio>

#if defined(_WIN32)
#include <psapi.h>
#include <windows.h>
#elif defined(__linux__)
#include <fcntl.h>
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
    // Opened once and read again from its start: opening it costs more than reading it.
    static const int file = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    char buffer[128];
    // pread at offset 0 rereads the file from its start without moving any shared offset; one byte
    // of the buffer is kept back for the terminator.
    const ssize_t got = file < 0 ? -1 : pread(file, buffer, sizeof buffer - 1, 0);
    if (got <= 0) {
        return std::nullopt;
    }
    buffer[got] = '\0';
    unsigned long size = 0;
    unsigned long resident = 0;
    // statm's first two fields are total size and resident size, both counted in pages; only the
    // second is used.
    if (std::sscanf(buffer, "%lu %lu", &size, &resident) != 2) {
        return std::nullopt;
    }
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Pages to bytes: for example, 5000 resident pages of 4096 bytes give 20,480,000 bytes.
    return static_cast<std::size_t>(resident) * page;
#else
    return std::nullopt;
#endif
}

std::optional<std::size_t> stack_bytes_left() {
    // The address of a local marks how deep the stack is at this call.
    volatile char here = 0;
    const auto sp = reinterpret_cast<std::uintptr_t>(&here);
#if defined(_WIN32)
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // Stacks grow down, so what is left is the distance from here down to the low limit.
    return sp > low ? std::optional<std::size_t>(sp - low) : std::nullopt;
#elif defined(__linux__)
    // A thread's stack does not move; asking is slow (the main thread's means reading
    // /proc/self/maps), so each thread asks once.
    thread_local const std::uintptr_t low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) {
            // 0 marks an unknown stack, and the check below then answers nullopt.
            return std::uintptr_t{0};
        }
        void* base = nullptr;
        std::size_t size = 0;
        const int got = pthread_attr_getstack(&attr, &base, &size);
        pthread_attr_destroy(&attr);
        return got == 0 ? reinterpret_cast<std::uintptr_t>(base) : std::uintptr_t{0};
    }();
    // The sp <= low test keeps the subtraction from wrapping; for example, sp 0x7f0000a000 over
    // low 0x7f00000000 leaves 40960 bytes.
    if (low == 0 || sp <= low) {
        return std::nullopt;
    }
    return sp - low;
#else
    return std::nullopt;
#endif
}

} // namespace tovani::script
