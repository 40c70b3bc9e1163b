#include "sys/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include "sys/fd.hpp"
#include "sys/random.hpp"

namespace sys::files {
namespace {

[[noreturn]] void fail() { throw FileError(errno); }

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

FileError::FileError(int code) : base::Error(std::error_code(code, std::generic_category()).message()), code_(code) {}

std::filesystem::path config_home(const Env& env) {
    const std::optional<std::string> xdg = env("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) return std::filesystem::path(*xdg);
    const std::optional<std::string> home = env("HOME");
    if (!home) throw base::Error("HOME not set");
    return std::filesystem::path(*home) / ".config";
}

bool exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

namespace {

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

[[noreturn]] void too_large(std::size_t max_bytes) {
    throw base::Error(fmt::format("file is larger than {} bytes", max_bytes));
}

std::string read_all(int fd, std::size_t max_bytes = no_limit) {
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (got == 0) return out;
        if (static_cast<std::size_t>(got) > max_bytes - out.size()) too_large(max_bytes);
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail();
    return read_all(fd.get());
}

std::string read_stdin() { return read_all(0); }

namespace {

void require_regular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw FileError(EISDIR);
    if (!S_ISREG(info.st_mode)) throw base::Error("not a regular file");
}

}  // namespace

std::string read_regular_file(const std::filesystem::path& path) { return read_regular_file(path, no_limit); }

std::string read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail();
    require_regular(info);
    // Non-blocking, so that a FIFO swapped in after the check cannot hang
    // the open; the descriptor is checked again before reading.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail();
    if (::fstat(fd.get(), &info) != 0) fail();
    require_regular(info);
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) too_large(max_bytes);
    return read_all(fd.get(), max_bytes);
}

std::uintmax_t file_size(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) throw FileError(EINVAL);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail();
    return static_cast<std::uintmax_t>(info.st_size);
}

namespace {

// The umask may narrow a new folder's mode; it is set again once made.
void make_private_dir(const std::filesystem::path& folder) {
    if (::chmod(folder.c_str(), 0700) != 0) fail();
}

}  // namespace

void create_new_private_dir(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0) fail();
    make_private_dir(folder);
}

void create_private_dirs(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        throw FileError(ENOTDIR);
    }
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) create_private_dirs(parent);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        make_private_dir(folder);
    } else if (errno != EEXIST) {
        fail();
    }
}

// A write through a link replaces the real file, so the link stays.
std::filesystem::path final_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string link(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) fail();
        // A link that grew since lstat: read it again.
        if (static_cast<std::size_t>(length) >= link.size()) continue;
        link.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(link);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    throw FileError(ELOOP);
}

namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// "." + the file name + ".qorm-tmp-", before "{pid}-" and six random
// characters. The name is cut so that the whole stays within the 255-byte
// name limit; a leading dot keeps the half-written file out of listings of
// the folder.
std::string temporary_stem(const std::filesystem::path& path) {
    constexpr std::size_t name_max = 255;
    // The dots, "qorm-tmp-", a process id of up to 7 digits, "-" and 6 random characters.
    constexpr std::size_t overhead = 25;
    const std::string name = path.filename().string();
    return fmt::format(".{}.qorm-tmp-", std::string_view(name).substr(0, name_max - overhead));
}

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The process id of a leftover's name after its prefix, "{pid}-{tail}".
std::optional<pid_t> leftover_pid(std::string_view rest) {
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size()) return std::nullopt;
    pid_t pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    for (const char c : rest.substr(dash + 1)) {
        if (!is_alnum(c)) return std::nullopt;
    }
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// A process that may not be signalled still exists.
bool is_running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

void remove_temporaries_of(const std::filesystem::path& target) {
    remove_dead_leftovers(folder_of(target), temporary_stem(target));
}

// A fresh file beside `target`, named by temporary_stem, this process's id
// and six random letters or digits so that remove_temporaries_of knows it.
// Created with `mode`, which the umask narrows; its name goes to `temp`.
int create_temp_beside(const std::filesystem::path& target, mode_t mode, std::string& temp) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string stem = fmt::format("{}{}-", (folder_of(target) / temporary_stem(target)).string(), ::getpid());
    for (int attempt = 0;; ++attempt) {
        std::uint8_t noise[6];
        sys::random::fill(noise);
        temp = stem;
        for (const std::uint8_t byte : noise) temp += alphabet[byte % (sizeof alphabet - 1)];
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt == 8) fail();
    }
}

// Moves `temp` onto `path` only when nothing is there yet.
void rename_no_replace(const std::string& temp, const std::filesystem::path& path) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS) fail();
    // File systems without the flag: a hard link fails the same way on an existing name.
    if (::link(temp.c_str(), path.c_str()) != 0) fail();
    ::unlink(temp.c_str());
}

}  // namespace

void remove_leftover_temporaries(const std::filesystem::path& path) { remove_temporaries_of(final_target(path)); }

void remove_dead_leftovers(const std::filesystem::path& folder, std::string_view prefix) {
    std::optional<Directory> listing;
    try {
        listing.emplace(folder);
    } catch (const FileError& error) {
        if (error.code() == ENOENT) return;
        throw;
    }
    while (auto name = listing->next()) {
        if (!name->starts_with(prefix)) continue;
        const auto pid = leftover_pid(std::string_view(*name).substr(prefix.size()));
        if (!pid || is_running(*pid)) continue;
        const std::filesystem::path leftover = folder / *name;
        if (::unlink(leftover.c_str()) != 0 && errno != ENOENT) fail();
    }
}

namespace {

// Refuses a target that a replacing write must not go ahead on: a folder,
// which is found now rather than at the rename, after all the bytes; and
// with refuse_read_only an existing file that this user may not write, as
// a write in place would refuse it.
void refuse_target(const std::filesystem::path& target, const std::optional<struct stat>& existing, AtomicWrite how) {
    if (!existing) return;
    if (S_ISDIR(existing->st_mode)) throw FileError(EISDIR);
    if (how.refuse_read_only && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) fail();
}

// What a replacing write finds in place; an exclusive one never looks.
std::optional<struct stat> existing_target(const std::filesystem::path& target, AtomicWrite how) {
    struct stat found {};
    if (!how.replace || ::stat(target.c_str(), &found) != 0) return std::nullopt;
    return found;
}

}  // namespace

void check_atomic_write(const std::filesystem::path& path, AtomicWrite how) {
    const std::filesystem::path target = how.replace ? final_target(path) : path;
    refuse_target(target, existing_target(target, how), how);
    // The temporary file, made and dropped again, proves that the folder takes one.
    base::with_context_lazy([&] { return fmt::format("make a temporary file in {}", folder_of(target).string()); },
                            [&] { AtomicFile probe(target, how); });
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWrite how) {
    AtomicFile file(path, how);
    file.write(bytes);
    file.commit();
}

// A replacing write goes through links to the real file, so the link stays;
// an exclusive one treats a link in place as existing.
AtomicFile::AtomicFile(const std::filesystem::path& path, AtomicWrite how)
    : target_(how.replace ? final_target(path) : path), replace_(how.replace) {
    const auto existing = existing_target(target_, how);
    refuse_target(target_, existing, how);
    remove_temporaries_of(target_);
    fd_ = Fd(create_temp_beside(target_, how.owner_only ? 0600 : 0666, temp_));
    try {
        if (how.owner_only) {
            if (::fchmod(fd_.get(), 0600) != 0) fail();
        } else if (existing) {
            if (::fchmod(fd_.get(), existing->st_mode & 07777) != 0) fail();
        }
    } catch (...) {
        fd_.reset();
        ::unlink(temp_.c_str());
        throw;
    }
}

AtomicFile::~AtomicFile() {
    if (committed_) return;
    fd_.reset();
    ::unlink(temp_.c_str());
}

void AtomicFile::write(std::string_view bytes) { write_all(fd_.get(), bytes); }

void AtomicFile::commit() {
    if (::fsync(fd_.get()) != 0) fail();
    if (::close(fd_.release()) != 0) fail();
    if (replace_) {
        if (::rename(temp_.c_str(), target_.c_str()) != 0) fail();
    } else {
        rename_no_replace(temp_, target_);
    }
    committed_ = true;
    // The rename itself reaches the disk only with the folder.
    Fd dir(::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) fail();
}

void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    write_file_atomically(path, bytes, AtomicWrite{});
}

void remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) fail();
}

void create_new_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) fail();
    try {
        // Set after the creation, so the umask cannot narrow it.
        if (::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) fail();
        write_all(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) fail();
        if (::close(fd.release()) != 0) fail();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

unsigned file_mode(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail();
    return static_cast<unsigned>(info.st_mode & 07777);
}

namespace {

// The name under /proc by which a descriptor reaches the very file it
// holds, whatever its path names by now.
std::string self_name(const Fd& fd) { return fmt::format("/proc/self/fd/{}", fd.get()); }

}  // namespace

HeldFile::HeldFile(const std::filesystem::path& path, Links links)
    : fd_(::open(path.c_str(), O_PATH | O_CLOEXEC | (links == Links::follow ? 0 : O_NOFOLLOW))) {
    if (!fd_) fail();
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) fail();
    status_ = {.regular = S_ISREG(info.st_mode),
               .mine = info.st_uid == ::geteuid(),
               .owner = info.st_uid,
               .mode = static_cast<unsigned>(info.st_mode & 07777),
               .size = static_cast<std::uintmax_t>(info.st_size)};
}

std::optional<HeldFile> HeldFile::if_present(const std::filesystem::path& path, Links links) {
    try {
        return HeldFile(path, links);
    } catch (const FileError& error) {
        if (error.code() == ENOENT) return std::nullopt;
        throw;
    }
}

std::filesystem::path HeldFile::path() const {
    std::string name(PATH_MAX, '\0');
    const ssize_t length = ::readlink(self_name(fd_).c_str(), name.data(), name.size());
    if (length < 0) fail();
    if (static_cast<std::size_t>(length) == name.size()) throw FileError(ENAMETOOLONG);
    name.resize(static_cast<std::size_t>(length));
    return name;
}

std::string HeldFile::head(std::size_t count) const {
    if (!status_.regular) throw base::Error("not a regular file");
    const Fd reader(::open(self_name(fd_).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!reader) fail();
    std::string out(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = ::pread(reader.get(), out.data() + got, count - got, static_cast<off_t>(got));
        if (read < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    out.resize(got);
    return out;
}

bool HeldFile::narrow_to_owner() {
    if (!status_.regular || !status_.mine || (status_.mode & 077) == 0) return false;
    // fchmod refuses an O_PATH descriptor; its name under /proc does not.
    const unsigned narrowed = status_.mode & 0700;
    if (::chmod(self_name(fd_).c_str(), narrowed) != 0) fail();
    status_.mode = narrowed;
    return true;
}

bool narrow_to_owner(const std::filesystem::path& path) {
    auto file = HeldFile::if_present(path, Links::no_follow);
    return file && file->narrow_to_owner();
}

std::optional<std::string> user_name(std::uint32_t uid) {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    for (;;) {
        const int code = ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found);
        if (code == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (code != 0 || found == nullptr) return std::nullopt;
        return std::string(found->pw_name);
    }
}

void move_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail();
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) fail();
}

Directory::Directory(const std::filesystem::path& folder) : dir_(::opendir(folder.c_str())) {
    if (dir_ == nullptr) fail();
}

Directory::~Directory() { ::closedir(dir_); }

std::optional<std::string> Directory::next() {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (entry == nullptr) {
            if (errno != 0) fail();
            return std::nullopt;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") return std::string(name);
    }
}

}  // namespace sys::files
