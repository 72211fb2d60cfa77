#pragma once
// One download at a time per book folder. Two runs that download the same book into the same
// folder would delete and rewrite each other's chapter files; the second run takes the folder's
// lock first and so waits for the first or refuses with a clear message.

#include <functional>
#include <string>
#include <string_view>

#include "store/file_io.h"

namespace tovani {

/// What acquire does when another run holds the folder.
enum class LockWait {
    refuse, ///< return at once, busy
    wait,   ///< wait until the holder ends (or `keep_waiting` says stop)
};

/// A hold on a folder: while it lives no other FolderLock of the same folder can be held, in
/// this process (another thread) or another. The lock is the kernel's (flock(2) on a hidden
/// file beside the folder, ".NAME.lock", which names the holder's process id), so it ends with
/// its process however that ends, kill -9 included. Move-only; released on destruction.
class FolderLock {
public:
    enum class State {
        held,     ///< this object holds the folder
        busy,     ///< another run holds it (refused, or the wait was given up)
        failed,   ///< the lock file could not be made or locked (status() says why)
        released, ///< held, then let go
    };

    /// Takes the lock of `folder`, whose parent must exist (the folder itself need not). With
    /// LockWait::wait, `keep_waiting` is asked about every 100 ms and ends the wait when it
    /// returns false (a user who cancels); without one the wait lasts until the holder ends.
    static FolderLock acquire(std::string_view folder, LockWait wait,
                              const std::function<bool()>& keep_waiting = {});

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }
    /// When busy: the holder's process id as it wrote it; 0 when not known yet.
    long holder() const { return holder_; }
    /// When failed: why.
    const FileStatus& status() const { return status_; }
    /// English words for the command line: "another download of this book is running
    /// (process 1234)", or the system's reason; "" when held.
    std::string describe() const;

    /// Ends the hold now (the destructor does it too); the lock file is removed.
    void release();

    /// The lock file of `folder`: beside it, ".NAME.lock".
    static std::string lock_path(std::string_view folder);

private:
    FolderLock() = default;

    State state_ = State::failed;
    int fd_ = -1;
    long holder_ = 0;
    std::string path_;
    FileStatus status_{};
};

} // namespace tovani
