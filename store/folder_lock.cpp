#include "store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace tovani {
namespace {

// How often a waiting run tries again: flock(2) has no timed wait, and a blocked call could
// not be cancelled by the user.
constexpr auto retry_every = std::chrono::milliseconds(100);

// The process id the holder wrote in the lock file; 0 when none yet.
long read_holder(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::strtol(buffer, nullptr, 10) : 0;
}

// True when `path` still names the file open as `fd`: a holder that released removed the file,
// and a lock taken on the removed file would guard nothing.
bool still_linked(int fd, const std::string& path) {
    struct stat open_file {};
    struct stat named {};
    return ::fstat(fd, &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

} // namespace

std::string FolderLock::lock_path(std::string_view folder) {
    std::string_view trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.remove_suffix(1);
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : trimmed.substr(0, slash + 1);
    const std::string_view name =
        slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    return std::string(parent) + "." + std::string(name) + ".lock";
}

FolderLock FolderLock::acquire(std::string_view folder, LockWait wait,
                               const std::function<bool()>& keep_waiting) {
    FolderLock lock;
    lock.path_ = lock_path(folder);
    for (;;) {
        const int fd = ::open(lock.path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            lock.status_ = FileStatus::failed("lock", folder);
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (!still_linked(fd, lock.path_)) {
                ::close(fd); // the holder released and removed it between our open and lock
                continue;
            }
            const std::string pid = std::to_string(::getpid()) + "\n";
            // Without the note the lock still holds; only the busy message lacks the number.
            if (::ftruncate(fd, 0) == 0)
                (void)!::pwrite(fd, pid.data(), pid.size(), 0);
            lock.fd_ = fd;
            lock.state_ = State::held;
            lock.holder_ = ::getpid();
            return lock;
        }
        const int error = errno;
        lock.holder_ = read_holder(fd);
        ::close(fd);
        if (error != EWOULDBLOCK && error != EINTR) {
            errno = error;
            lock.status_ = FileStatus::failed("lock", folder);
            return lock;
        }
        if (wait == LockWait::refuse || (keep_waiting && !keep_waiting())) {
            lock.state_ = State::busy;
            return lock;
        }
        std::this_thread::sleep_for(retry_every);
    }
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(other.state_), fd_(std::exchange(other.fd_, -1)), holder_(other.holder_),
      path_(std::move(other.path_)), status_(std::move(other.status_)) {
    other.state_ = State::failed;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::failed);
        fd_ = std::exchange(other.fd_, -1);
        holder_ = other.holder_;
        path_ = std::move(other.path_);
        status_ = std::move(other.status_);
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

void FolderLock::release() {
    if (fd_ < 0)
        return;
    // Removed while still locked, so a run that opens it now finds it gone and makes a new one.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    state_ = State::released;
}

std::string FolderLock::describe() const {
    switch (state_) {
    case State::held:
    case State::released:
        return {};
    case State::busy:
        return "another download of this book is running" +
               (holder_ > 0 ? " (process " + std::to_string(holder_) + ")" : std::string()) +
               "; it holds " + path_;
    case State::failed:
        return status_.describe();
    }
    return {};
}

} // namespace tovani
