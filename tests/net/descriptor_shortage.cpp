// Stand-ins for libc's socket and fcntl in the net test program (see
// descriptor_shortage.hpp).

#include "net/descriptor_shortage.hpp"

#include "net/libc_next.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

using Call = net::testing::DescriptorShortage::Call;

// The call that fails; none while no shortage lives.
constexpr int none = -1;
std::atomic<int> failing{none};

bool fails(Call call) { return failing.load() == static_cast<int>(call); }

bool is_socket(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

extern "C" int socket(int domain, int type, int protocol) noexcept {
    static const auto real = net::testing::libc_next<int(int, int, int)>("socket");
    if (fails(Call::socket) && (domain == AF_INET || domain == AF_INET6)) {
        errno = EMFILE;
        return -1;
    }
    return real(domain, type, protocol);
}

extern "C" int fcntl(int fd, int command, ...) {
    static const auto real = net::testing::libc_next<int(int, int, ...)>("fcntl");
    // Every command takes one word or none; libc reads one either way.
    va_list rest;
    va_start(rest, command);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (command == F_DUPFD_CLOEXEC && fails(Call::socket_duplicate) && is_socket(fd)) {
        errno = EMFILE;
        return -1;
    }
    return real(fd, command, argument);
}

namespace net::testing {

DescriptorShortage::DescriptorShortage(Call call) { failing = static_cast<int>(call); }

DescriptorShortage::~DescriptorShortage() { failing = none; }

}  // namespace net::testing
