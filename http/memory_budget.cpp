#include "http/memory_budget.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <utility>

namespace tovani {

void return_large_blocks_to_system() {
#if defined(__GLIBC__)
    // A fixed threshold also stops glibc from raising it after each large free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // That would leave the trim threshold at its first 128 KiB: each worker's arena would then
    // hand back the top of its heap after nearly every chapter, and each hand-back interrupts
    // every core that runs one of our threads (TLB shootdown). Twice the mmap threshold, as glibc
    // itself keeps it: an arena holds at most 2 MiB unused at its top.
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

MemoryBudget& MemoryBudget::pages() {
    static MemoryBudget budget(default_capacity);
    return budget;
}

MemoryBudget::MemoryBudget(std::size_t capacity) : capacity_(capacity) {}

void MemoryBudget::set_capacity(std::size_t capacity) {
    {
        std::lock_guard lock(mutex_);
        capacity_ = capacity;
    }
    room_.notify_all();
}

std::size_t MemoryBudget::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

std::size_t MemoryBudget::in_use() const {
    std::lock_guard lock(mutex_);
    return in_use_;
}

std::size_t MemoryBudget::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void MemoryBudget::add(std::uint64_t ticket, std::size_t held, std::size_t more, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
        // Room; or nobody else holds anything (a page larger than the budget goes alone); or
        // this is the oldest holder, which must finish for the others to go on.
        room_.wait(lock, [&] {
            return in_use_ + more <= capacity_ || in_use_ == held ||
                   (held > 0 && *holders_.begin() == ticket);
        });
    }
    in_use_ += more;
    peak_ = std::max(peak_, in_use_);
    holders_.insert(ticket);
}

void MemoryBudget::give_back(std::uint64_t ticket, std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        in_use_ -= bytes;
        holders_.erase(ticket);
    }
    room_.notify_all();
}

MemoryBudget::Lease MemoryBudget::take(std::size_t bytes) {
    Lease lease;
    lease.budget_ = this;
    {
        std::lock_guard lock(mutex_);
        lease.ticket_ = next_ticket_++;
    }
    lease.reserve(bytes);
    return lease;
}

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)),
      ticket_(other.ticket_) {}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        ticket_ = other.ticket_;
    }
    return *this;
}

MemoryBudget::Lease::~Lease() {
    release();
}

void MemoryBudget::Lease::reserve(std::size_t total) {
    if (budget_ == nullptr || total <= bytes_)
        return;
    budget_->add(ticket_, bytes_, total - bytes_, true);
    bytes_ = total;
}

void MemoryBudget::Lease::grow_to(std::size_t total) {
    if (budget_ == nullptr || total <= bytes_)
        return;
    budget_->add(ticket_, bytes_, total - bytes_, false);
    bytes_ = total;
}

void MemoryBudget::Lease::release() {
    if (budget_ != nullptr && bytes_ > 0)
        budget_->give_back(ticket_, bytes_);
    bytes_ = 0;
}

} // namespace tovani
