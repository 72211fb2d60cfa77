#include "store/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tovani {
namespace {

// Paths are the program's UTF-8 text, which is what the file system takes.
std::string system_path(std::string_view path) {
    return std::string(path);
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// True for an earlier release's EPUB temporary: "NAME.epub." and six letters or digits, as the
// zip library makes them beside the target.
bool is_zip_temporary_of_epub(const std::string& name) {
    constexpr std::string_view marker = ".epub.";
    if (name.size() < marker.size() + 6 + 1 ||
        name.compare(name.size() - 6 - marker.size(), marker.size(), marker) != 0)
        return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

bool older_than(const std::filesystem::directory_entry& entry, std::chrono::minutes age) {
    std::error_code error;
    const auto written = entry.last_write_time(error);
    return !error && std::filesystem::file_time_type::clock::now() - written > age;
}

} // namespace

bool FileStatus::disk_full() const {
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool FileStatus::read_only() const {
    return error == EROFS || error == EACCES || error == EPERM;
}

std::string FileStatus::reason() const {
    if (error == 0)
        return {};
    // glibc's own words and names, not the locale's translation
    const char* words = strerrordesc_np(error);
    const char* name = strerrorname_np(error);
    std::string out = words ? words : "error " + std::to_string(error);
    if (name)
        out += std::string(" (") + name + ")";
    return out;
}

std::string FileStatus::describe() const {
    if (ok())
        return {};
    return "cannot " + step + " " + path + ": " + reason();
}

FileStatus FileStatus::failed(std::string_view step, std::string_view path) {
    return FileStatus{errno != 0 ? errno : EIO, std::string(step), std::string(path)};
}

bool read_system_file(const std::string& path, std::string& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat info {};
    // Read straight into the string: sized from fstat, grown if the file turns out longer.
    std::size_t capacity = ::fstat(fd, &info) == 0 && info.st_size > 0
                               ? static_cast<std::size_t>(info.st_size) + 1
                               : 65536;
    bytes.resize(capacity);
    std::size_t used = 0;
    bool ok = true;
    for (;;) {
        if (used == capacity) {
            capacity *= 2;
            bytes.resize(capacity);
        }
        const ssize_t n = ::read(fd, bytes.data() + used, capacity - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(ok ? used : 0);
    return ok;
}

FileStatus create_directory(std::string_view path) {
    if (path.empty())
        return FileStatus{ENOENT, "create folder", ""};
    const std::filesystem::path folder(system_path(path));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored))
        return {};
    // A file in the way reports no error from create_directories.
    return FileStatus{error ? error.value() : EEXIST, "create folder", std::string(path)};
}

bool remove_empty_folder(std::string_view path) {
    return ::rmdir(system_path(path).c_str()) == 0 || errno == ENOENT;
}

AtomicFileWriter::AtomicFileWriter(std::string_view path) : target_(system_path(path)) {
    static std::atomic<unsigned> serial{0};
    if (target_.empty())
        return;
    const std::size_t slash = target_.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string("./") : target_.substr(0, slash + 1);
    // A short hidden name beside the target, so the rename stays within one file system.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = folder + ".tovani-" + std::to_string(getpid()) + "-" +
                     std::to_string(serial.fetch_add(1)) + ".tmp";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        status_ = FileStatus::failed("create", target_);
        temporary_.clear();
    }
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temporary_.c_str());
    }
}

bool AtomicFileWriter::append(std::string_view bytes) {
    if (fd_ < 0 || !status_.ok())
        return false;
    // Small pieces are gathered so a book of thousands of chapters is a few large writes.
    if (buffer_.size() + bytes.size() > buffer_limit) {
        if (!write_all(fd_, buffer_) || !write_all(fd_, bytes)) {
            status_ = FileStatus::failed("write", target_);
            return false;
        }
        buffer_.clear();
        return true;
    }
    buffer_.append(bytes);
    return true;
}

FileStatus AtomicFileWriter::commit() {
    if (fd_ < 0) {
        if (status_.ok())
            status_ = FileStatus{EBADF, "write", target_}; // committed twice
        return status_;
    }
    if (status_.ok() && !write_all(fd_, buffer_))
        status_ = FileStatus::failed("write", target_);
    // A full disk may show only now, when the file system writes back what it held.
    if (::close(fd_) != 0 && status_.ok())
        status_ = FileStatus::failed("write", target_);
    fd_ = -1;
    buffer_.clear();
    if (status_.ok() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        status_ = FileStatus::failed("rename", target_);
    if (!status_.ok())
        ::unlink(temporary_.c_str());
    return status_;
}

FileStatus write_file(std::string_view path, std::string_view bytes) {
    AtomicFileWriter writer(path);
    writer.append(bytes);
    return writer.commit();
}

bool read_file(std::string_view path, std::string& bytes) {
    return read_system_file(system_path(path), bytes);
}

bool delete_file(std::string_view path) {
    return ::unlink(system_path(path).c_str()) == 0 || errno == ENOENT;
}

bool file_exists(std::string_view path) {
    struct stat st {};
    return ::stat(system_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int remove_stale_temporary_files(std::string_view folder) {
    const std::string dir = system_path(folder);
    std::error_code error;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code ignored;
        if (!entry.is_regular_file(ignored))
            continue;
        if (is_zip_temporary_of_epub(name)) {
            // No process id to ask: an hour is far longer than any book takes to write.
            if (older_than(entry, std::chrono::minutes(60)) && ::unlink(entry.path().c_str()) == 0)
                ++removed;
            continue;
        }
        // ".tovani-PID-SERIAL.tmp", as AtomicFileWriter names its temporary files, and
        // ".tovani-PID-SERIAL.tmp.XXXXXX" that a zip library writes beside such a file.
        if (name.rfind(".tovani-", 0) != 0 || name.find(".tmp", 8) == std::string::npos)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 8, &end, 10);
        if (pid <= 0 || end == nullptr || *end != '-')
            continue;
        // A writer that is still alive may be about to rename its file; leave it alone.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace tovani
