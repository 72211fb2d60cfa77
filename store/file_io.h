#pragma once
// Whole-file reads and atomic writes, folders, and the clean-up of temporaries a killed process
// left behind. Paths are the program's UTF-8 text; file contents are bytes and are never
// converted here. Writes that fail say why, in the system's words (FileStatus).

#include <string>
#include <string_view>

namespace tovani {

/// How a file operation ended: success, or the step that failed with the system's error number.
/// Tests as a bool (true: success).
struct FileStatus {
    int error = 0;      ///< errno of the step that failed; 0 when all went well
    std::string step{}; ///< what failed: "create", "write", "rename", "lock"
    std::string path{}; ///< the file or folder concerned

    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    /// The disk or the user's quota is full, or the process's file size limit was reached.
    bool disk_full() const;
    /// The folder or file may not be written: a read-only file system or no permission.
    bool read_only() const;
    /// The system's words and the error's name, the same in every locale: "No space left on
    /// device (ENOSPC)".
    std::string reason() const;
    /// "cannot write PATH: No space left on device (ENOSPC)"; "" on success.
    std::string describe() const;

    /// A failure of `step` on `path` with the current errno (EIO when errno says nothing).
    static FileStatus failed(std::string_view step, std::string_view path);
};

/// Creates the folder and any missing parents; an existing folder is success.
FileStatus create_directory(std::string_view path);

/// Removes the folder when it is empty; false when it is not there afterwards only because it
/// held something (a missing folder is success).
bool remove_empty_folder(std::string_view path);

/// Writes a file piece by piece under a temporary name beside it; commit() renames it over the
/// target, so a reader never sees half a file. Destroyed without a successful commit, it
/// removes the temporary file and leaves the target as it was. The temporary name is short
/// (".tovani-PID-N.tmp") whatever the target's, and remove_stale_temporary_files knows it.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string_view path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    /// False once anything failed (the temporary file could not be made or written).
    bool append(std::string_view bytes);
    /// Writes what is left and renames the file over the target.
    FileStatus commit();
    /// The first failure so far (made, written, renamed), or success.
    const FileStatus& status() const { return status_; }
    /// The temporary file's path in the file system's encoding, for writers (a zip library)
    /// that open files themselves; empty when it could not be made. Such a writer may replace
    /// the file at this path and write beside it under this name with a suffix.
    const std::string& temporary_path() const { return temporary_; }

private:
    static constexpr std::size_t buffer_limit = 1u << 20;
    std::string target_;
    std::string temporary_;
    std::string buffer_;
    int fd_ = -1;
    FileStatus status_{};
};

/// Replaces the file at `path` with `bytes`: written to a temporary file in the same folder,
/// then renamed over the target, so a reader never sees half a file.
FileStatus write_file(std::string_view path, std::string_view bytes);
/// The whole file into `bytes`. A missing file gives empty bytes and true; a file that exists
/// but cannot be read gives empty bytes and false.
bool read_file(std::string_view path, std::string& bytes);
/// read_file for a path already in the file system's encoding (UTF-8).
bool read_system_file(const std::string& path, std::string& bytes);
/// Removes the file; a missing file is success.
bool delete_file(std::string_view path);
/// Whether a regular file is at `path`.
bool file_exists(std::string_view path);
/// Removes the temporary files that a writer left in `folder` when its process died before
/// the rename (a crash or a kill): AtomicFileWriter's ".tovani-PID-N.tmp" and what a zip
/// library wrote beside it (".tovani-PID-N.tmp.XXXXXX"), when process PID is gone; and an
/// earlier release's EPUB temporaries ("NAME.epub.XXXXXX") an hour old. Files of processes still
/// running are kept. Returns how many were removed.
int remove_stale_temporary_files(std::string_view folder);

} // namespace tovani
