#pragma once
// The bytes of pages in flight, bounded for the whole process whatever the connection limits.
// A chapter download runs as many workers as the sites allow (up to 256 connections), and each
// page can be tens of megabytes; without a bound the process grows with the workers. Every
// fetch takes the bytes of its page from the process-wide budget before they arrive and gives
// them back when the page is done: a worker whose page does not fit waits for room.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

namespace tovani {

class MemoryBudget {
public:
    /// The process-wide budget of the fetchers; 192 MiB unless set_capacity says otherwise (with
    /// what working on a page takes besides its bytes, a whole download stays near 512 MB).
    static MemoryBudget& pages();
    static constexpr std::size_t default_capacity = 192u << 20;

    explicit MemoryBudget(std::size_t capacity);
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// Bytes held by one page. Move-only; gives its bytes back on destruction or release().
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        std::size_t bytes() const { return bytes_; }
        /// Holds `total` bytes, waiting until the budget has room for the difference. The
        /// oldest lease that holds bytes never waits, so pages that grow while others grow
        /// always finish one after another; a page larger than the whole budget is never
        /// refused.
        void reserve(std::size_t total);
        /// Holds `total` bytes without waiting (a page of unknown length that keeps coming):
        /// the budget may run over, and later reservations wait until it is back under.
        void grow_to(std::size_t total);
        void release();

    private:
        friend class MemoryBudget;
        MemoryBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
        std::uint64_t ticket_ = 0; ///< order of taking: the smallest holder goes first
    };

    /// A lease of `bytes`, taken as Lease::reserve takes them.
    Lease take(std::size_t bytes);

    void set_capacity(std::size_t capacity);
    std::size_t capacity() const;
    std::size_t in_use() const;
    /// The most ever held at once.
    std::size_t peak() const;

private:
    void add(std::uint64_t ticket, std::size_t held, std::size_t more, bool wait);
    void give_back(std::uint64_t ticket, std::size_t bytes);

    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t capacity_;
    std::size_t in_use_ = 0;
    std::size_t peak_ = 0;
    std::uint64_t next_ticket_ = 1;
    std::set<std::uint64_t> holders_; ///< tickets of the leases that hold bytes
};

/// Makes the C library give each block of a megabyte or more back to the system when it is
/// freed. glibc otherwise keeps freed blocks of up to 32 MiB in the arena of the thread that
/// freed them, so every worker that once worked on a large page would keep its peak for the
/// rest of the run, whatever the budget. The programs call it once at start; elsewhere than
/// glibc it does nothing.
void return_large_blocks_to_system();

} // namespace tovani
