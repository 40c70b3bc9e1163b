#pragma once
// File services: whole-file reads, owner-only atomic writes, folder listing,
// and the per-user configuration folder.

#include <dirent.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "sys/env.hpp"
#include "sys/fd.hpp"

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

/// The per-user configuration base folder: XDG_CONFIG_HOME when set and not
/// empty (used as given, even when relative), else HOME joined with
/// ".config". Raises base::Error "HOME not set" when neither applies.
std::filesystem::path config_home(const Env& env);

/// True when the path's metadata can be read (links followed).
bool exists(const std::filesystem::path& path);

/// The whole content of a file.
std::string read_file(const std::filesystem::path& path);

/// All of standard input, read to its end.
std::string read_stdin();

/// The whole content of a regular file (links followed). A folder raises
/// FileError(EISDIR) and any other kind (a FIFO, a device, a socket) raises
/// base::Error "not a regular file", both before a byte is read: a pipe
/// would block the read and a device may act on being opened.
std::string read_regular_file(const std::filesystem::path& path);

/// The same, refusing a file of more than `max_bytes` bytes with base::Error
/// "file is larger than N bytes", before it is read or as soon as it grows past.
std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

/// The size in bytes that the file's metadata gives (links followed); a
/// folder or a device has one too. A path holding a NUL byte, which the
/// system would cut short, raises FileError(EINVAL). Raises FileError.
std::uintmax_t file_size(const std::filesystem::path& path);

/// Creates one owner-only (0700, whatever the umask) folder whose parent
/// exists. It must not exist yet: anything in its place, a link included,
/// raises FileError(EEXIST).
void create_new_private_dir(const std::filesystem::path& folder);

/// Creates the folder and its missing ancestors; each folder made here is
/// owner-only (0700, whatever the umask). Folders that exist are left as
/// they are.
void create_private_dirs(const std::filesystem::path& folder);

/// Replaces the file's whole content atomically: the bytes go to a new
/// owner-only (0600) file in the same folder, are flushed to disk, and the
/// file is renamed over the target, so a failure leaves the old content in
/// place. A symbolic link is followed and its final target replaced, so the
/// link stays. Temporary files that an earlier, interrupted write of the
/// same target left behind are removed first. The folder must exist.
/// write_file_atomically with the defaults.
///
/// The temporary file is named ".{name}.qorm-tmp-{pid}-{six letters or
/// digits}" beside the target: one that outlives its process (a killed run)
/// is removed by the next write of the same target.
void write_private_file(const std::filesystem::path& path, std::string_view bytes);

/// Removes the temporary files that interrupted writes of `path` (links
/// followed) left beside it, those of processes still running excepted; a
/// missing folder holds none.
void remove_leftover_temporaries(const std::filesystem::path& path);

/// Removes the files of `folder` named `prefix` followed by "{pid}-{tail}"
/// (a decimal process id, then letters and digits) whose process no longer
/// runs: what a killed run left behind. Files of running processes, this one
/// included, stay; a missing folder holds none. Raises FileError.
void remove_dead_leftovers(const std::filesystem::path& folder, std::string_view prefix);

/// How write_file_atomically treats the target.
struct AtomicWrite {
    /// The file is owner-only (0600). Otherwise a new file gets 0666 less the
    /// umask, as any created file would, and a replaced one keeps its mode.
    bool owner_only = true;
    /// An existing target is replaced, through symbolic links; otherwise it
    /// (or a link in its place) raises FileError(EEXIST) and is left
    /// untouched, with no window between check and creation.
    bool replace = true;
    /// An existing target that this user may not write is refused with
    /// FileError, as a write in place would refuse it, instead of being
    /// replaced by a new file (which would also change its owner).
    bool refuse_read_only = false;
};

/// Whether write_file_atomically(path, ..., how) can go ahead, found out
/// before the content exists: the target is not refused (a folder, or
/// read-only with `refuse_read_only`; raises FileError), and a temporary
/// file can be made beside it (made and removed again; raises its failure
/// under "make a temporary file in {folder}"). Removes leftovers as the
/// write would.
void check_atomic_write(const std::filesystem::path& path, AtomicWrite how);

/// Writes the whole content through a new file in the same folder, flushed to
/// disk and renamed onto the target, so the target is never seen half
/// written; a failure leaves the old content in place. Leftovers of earlier,
/// interrupted writes of the target are removed first. The folder must exist.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWrite how);

/// write_file_atomically for content that arrives in pieces (a download):
/// the constructor removes leftovers and creates the new file beside the
/// target, write() appends, commit() flushes and renames it into place. An
/// object destroyed before commit() removes its file, so the target keeps
/// its old content. A folder as the target of a replacing write is refused
/// at construction.
/// Raises FileError.
class AtomicFile {
public:
    AtomicFile(const std::filesystem::path& path, AtomicWrite how);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::string_view bytes);
    /// Puts the content in place; call once, as the last step.
    void commit();

private:
    std::filesystem::path target_;
    std::string temp_;
    Fd fd_;
    bool replace_;
    bool committed_ = false;
};

/// Removes one file (not a folder).
void remove_file(const std::filesystem::path& path);

/// Creates the file, which must not exist yet (a link in its place counts as
/// existing and is not followed), with exactly the permission bits `mode`,
/// writes `bytes` and flushes them to disk. A failure after the creation
/// removes the file again. Raises FileError.
void create_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

/// The permission bits (07777) of a file, links followed. Raises FileError.
unsigned file_mode(const std::filesystem::path& path);

/// The path that the chain of symbolic links at `path` ends at, whether or
/// not anything is there (`path` itself when it is no link). A relative
/// target is taken from its link's folder; more than 40 links raise
/// FileError(ELOOP).
std::filesystem::path final_target(std::filesystem::path path);

/// Whether a link in the place of a file is followed.
enum class Links { follow, no_follow };

/// What a held file is.
struct FileStatus {
    bool regular = false;
    /// Owned by this process's effective user.
    bool mine = false;
    /// The owner's user id.
    std::uint32_t owner = 0;
    /// The permission bits (07777).
    unsigned mode = 0;
    std::uintmax_t size = 0;
};

/// A file held by a descriptor that needs no permission and reads nothing
/// (O_PATH), so that what is learnt of the file and what is changed in it
/// concern that one file, whatever its path names meanwhile. Dropping it
/// keeps the POSIX locks that this process holds on the file.
class HeldFile {
public:
    /// Holds what is at `path`; without following, a link there is held as
    /// itself (not regular, never narrowed). Nothing there raises
    /// FileError(ENOENT); other failures raise FileError too.
    HeldFile(const std::filesystem::path& path, Links links);

    /// Holds what is at `path`, or none when nothing is there.
    static std::optional<HeldFile> if_present(const std::filesystem::path& path, Links links);

    const FileStatus& status() const { return status_; }

    /// Where the held file is now, as the system names it (links resolved).
    std::filesystem::path path() const;

    /// Up to `count` bytes from the start of the held regular file (another
    /// kind raises base::Error "not a regular file"), read through a second
    /// descriptor of it: closing that ends the POSIX locks this process holds
    /// on the file, so read before SQLite opens it. Raises FileError.
    std::string head(std::size_t count) const;

    /// Takes the group and other permission bits (and set-id bits) off the
    /// held file when it is regular, this user's, and grants any; true when
    /// it did. Raises FileError.
    bool narrow_to_owner();

private:
    Fd fd_;
    FileStatus status_;
};

/// Takes the group and other permission bits (and set-id bits) off a regular
/// file of this (effective) user that grants any; true when it did. A link in
/// its place is not followed; a missing file, another kind of file and
/// another user's file are left as they are. Raises FileError.
bool narrow_to_owner(const std::filesystem::path& path);

/// The login name of the user `uid`; none when the system knows none.
std::optional<std::string> user_name(std::uint32_t uid);

/// Renames `from` over `to` in one step, so `to` never goes missing and a
/// process running the old file keeps it, then flushes the folder of `to`.
/// Both must be in the same file system. Raises FileError.
void move_over(const std::filesystem::path& from, const std::filesystem::path& to);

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
