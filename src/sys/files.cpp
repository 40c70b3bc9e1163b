#include "sys/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "sys/fd.hpp"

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

std::string read_stdin() { return read_all(0); }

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

void write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A leading dot keeps the half-written file out of listings of the folder.
    std::string temp = fmt::format("{}/.{}.XXXXXX", folder.string(), path.filename().string());
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) fail();
    try {
        if (::fchmod(fd.get(), 0600) != 0) fail();
        write_all(fd.get(), bytes);
        if (::fsync(fd.get()) != 0) fail();
        if (::close(fd.release()) != 0) fail();
        if (::rename(temp.c_str(), path.c_str()) != 0) fail();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The rename itself reaches the disk only with the folder.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0 && ::fsync(dir.get()) != 0 && errno != EINVAL) fail();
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
