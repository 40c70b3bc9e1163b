// Stand-ins for libc's close, connect and epoll_ctl in the net test program
// (see socket_audit.hpp). Each does what libc's does, found with
// dlsym(RTLD_NEXT); the notes they take cost an atomic or two when no audit runs.

#include "net/socket_audit.hpp"

#include "net/libc_next.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace {

constexpr int max_fd = 1 << 16;

using Identity = std::pair<dev_t, ino_t>;

struct State {
    /// The audited port; 0 while no audit runs.
    std::atomic<int> port{0};
    /// By number: registered with an epoll set (by this process's ADDs and
    /// DELs, whether audited or not).
    std::array<std::atomic<bool>, max_fd> registered{};
    /// By number: a descriptor of an audited socket was closed, and nothing
    /// has been registered under the number since.
    std::array<std::atomic<bool>, max_fd> closed{};
    std::atomic<std::uint64_t> closed_registered{0};
    std::atomic<std::uint64_t> late_deregistrations{0};
    mutable std::mutex mutex;
    std::set<Identity> sockets;
};

// Never destroyed: libraries close descriptors while the program exits.
State& state() {
    static State& instance = *new State;
    return instance;
}

std::optional<Identity> identity(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return std::nullopt;
    }
    return Identity{status.st_dev, status.st_ino};
}

bool audited(int fd) {
    const auto id = identity(fd);
    if (!id) {
        return false;
    }
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    return s.sockets.contains(*id);
}

int port_of(const sockaddr* address, socklen_t length) {
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
    }
    return 0;
}

bool in_range(int fd) { return fd >= 0 && fd < max_fd; }

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static const auto real = net::testing::libc_next<int(int, const sockaddr*, socklen_t)>("connect");
    auto& s = state();
    if (const int port = s.port.load(); port != 0 && address != nullptr && port_of(address, length) == port) {
        if (const auto id = identity(fd)) {
            const std::lock_guard lock(s.mutex);
            s.sockets.insert(*id);
        }
    }
    return real(fd, address, length);
}

extern "C" int close(int fd) {
    static const auto real = net::testing::libc_next<int(int)>("close");
    auto& s = state();
    if (in_range(fd)) {
        // Noted before the close: once closed, the number may be taken at once.
        const bool ours = s.port.load() != 0 && audited(fd);
        if (ours && s.registered[fd].load()) {
            ++s.closed_registered;
        }
        s.registered[fd] = false;
        s.closed[fd] = ours;
    }
    return real(fd);
}

extern "C" int epoll_ctl(int epoll, int op, int fd, epoll_event* event) noexcept {
    static const auto real = net::testing::libc_next<int(int, int, int, epoll_event*)>("epoll_ctl");
    auto& s = state();
    if (op == EPOLL_CTL_DEL && in_range(fd) && s.closed[fd].load()) {
        ++s.late_deregistrations;
    }
    const int result = real(epoll, op, fd, event);
    if (result == 0 && in_range(fd) && (op == EPOLL_CTL_ADD || op == EPOLL_CTL_DEL)) {
        s.registered[fd] = op == EPOLL_CTL_ADD;
        s.closed[fd] = false;
    }
    return result;
}

namespace net::testing {

SocketAudit::SocketAudit(std::uint16_t port) {
    auto& s = state();
    {
        const std::lock_guard lock(s.mutex);
        s.sockets.clear();
    }
    for (auto& closed : s.closed) {
        closed = false;
    }
    s.closed_registered = 0;
    s.late_deregistrations = 0;
    s.port = port;
}

SocketAudit::~SocketAudit() { state().port = 0; }

SocketCounts SocketAudit::counts() const {
    auto& s = state();
    const std::lock_guard lock(s.mutex);
    return {s.sockets.size(), s.closed_registered.load(), s.late_deregistrations.load()};
}

int SocketAudit::open_descriptors() const {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    int open = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(folder) && audited(fd)) {
            ++open;
        }
    }
    ::closedir(folder);
    return open;
}

}  // namespace net::testing
