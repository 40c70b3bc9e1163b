#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sys/random.hpp"

namespace sys::files {
namespace {

[[noreturn]] void fail() { throw FileError(errno); }

// Closes on scope exit; close errors matter only where checked by hand.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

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

std::filesystem::path config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && *xdg != '\0') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (home == nullptr) throw base::Error("HOME not set");
    return std::filesystem::path(home) / ".config";
}

bool exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

namespace {

std::string read_all(int fd) {
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail();
        }
        if (got == 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail();
    return read_all(fd.get());
}

namespace {

void require_regular(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) throw FileError(EISDIR);
    if (!S_ISREG(info.st_mode)) throw base::Error("not a regular file");
}

}  // namespace

std::string read_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) fail();
    require_regular(info);
    // Non-blocking, so that a FIFO swapped in after the check cannot hang
    // the open; the descriptor is checked again before reading.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) fail();
    if (::fstat(fd.get(), &info) != 0) fail();
    require_regular(info);
    return read_all(fd.get());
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
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail();
}

namespace {

// A fresh file beside the target; the leading dot keeps it out of listings
// of the folder. Created with `mode`, which the umask narrows; its name goes
// to `temp`.
int create_temp_beside(const std::filesystem::path& folder, const std::filesystem::path& path, mode_t mode,
                       std::string& temp) {
    for (int attempt = 0;; ++attempt) {
        std::uint8_t noise[8];
        sys::random::fill(noise);
        temp = fmt::format("{}/.{}.{:02x}", folder.string(), path.filename().string(), fmt::join(noise, ""));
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

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes, AtomicWrite how) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string temp;
    Fd fd(create_temp_beside(folder, path, how.owner_only ? 0600 : 0666, temp));
    try {
        struct stat target {};
        if (how.owner_only) {
            if (::fchmod(fd.get(), 0600) != 0) fail();
        } else if (how.replace && ::stat(path.c_str(), &target) == 0) {
            if (::fchmod(fd.get(), target.st_mode & 07777) != 0) fail();
        }
        write_all(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) fail();
        if (::close(fd.release()) != 0) fail();
        if (how.replace) {
            if (::rename(temp.c_str(), path.c_str()) != 0) fail();
        } else {
            rename_no_replace(temp, path);
        }
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself reaches the disk only with the folder.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) fail();
}

void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    write_file_atomically(path, bytes, AtomicWrite{});
}

void remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) fail();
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
