#pragma once
// File services: whole-file reads, owner-only atomic writes, folder listing,
// and the per-user configuration folder.

#include <dirent.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace sys::files {

/// A failed operating-system call on a file; the message is the system's
/// description of the error number.
class FileError : public base::Error {
public:
    explicit FileError(int code);
    int code() const { return code_; }

private:
    int code_;
};

/// The per-user configuration base folder, read from the environment on
/// every call: XDG_CONFIG_HOME when set and not empty (used as given, even
/// when relative), else HOME joined with ".config". Raises base::Error
/// "HOME not set" when neither applies.
std::filesystem::path config_home();

/// True when the path's metadata can be read (links followed).
bool exists(const std::filesystem::path& path);

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

/// The whole content of a regular file (links followed). A folder raises
/// FileError(EISDIR) and any other kind (a FIFO, a device, a socket) raises
/// base::Error "not a regular file", both before a byte is read: a pipe
/// would block the read and a device may act on being opened.
std::string read_regular_file(const std::filesystem::path& path);

/// Creates the folder and its missing ancestors; each folder made here is
/// owner-only (0700). Folders that exist are left as they are.
void create_private_dirs(const std::filesystem::path& folder);

/// Replaces the file's whole content atomically: the bytes go to a new
/// owner-only (0600) file in the same folder, are flushed to disk, and the
/// file is renamed over the target, so a failure leaves the old content in
/// place. The folder must exist. write_file_atomically with the defaults.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// How write_file_atomically treats the target.
struct AtomicWrite {
    /// The file is owner-only (0600). Otherwise a new file gets 0666 less the
    /// umask, as any created file would, and a replaced one keeps its mode.
    bool owner_only = true;
    /// An existing target is replaced; otherwise it raises FileError(EEXIST)
    /// and is left untouched, with no window between check and creation.
    bool replace = true;
};

/// Writes the whole content through a new file in the same folder, flushed to
/// disk and renamed onto the target, so the target is never seen half
/// written; a failure leaves the old content in place. The folder must exist.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWrite how);

/// Removes one file (not a folder).
void remove_file(const std::filesystem::path& path);

/// The entries of a folder, read one at a time; "." and ".." are skipped.
class Directory {
public:
    /// Opens the folder for listing; raises FileError.
    explicit Directory(const std::filesystem::path& folder);
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    ~Directory();

    /// The next entry's file name as raw bytes, or none at the end; raises
    /// FileError when reading the listing fails.
    std::optional<std::string> next();

private:
    DIR* dir_;
};

}  // namespace sys::files
