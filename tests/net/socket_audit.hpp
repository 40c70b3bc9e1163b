#pragma once
// How the net test program's sockets to one port leave epoll. The program
// defines close, connect and epoll_ctl itself (socket_audit.cpp), so that
// they stand in for libc's in every library it loads, libcurl's included;
// while a SocketAudit lives they note the sockets that connect to its port
// (by inode, so that a duplicate counts as the same socket) and what
// happens to their descriptors.

#include <cstdint>

namespace net::testing {

struct SocketCounts {
    /// Sockets that connected to the port.
    std::uint64_t sockets = 0;
    /// Descriptors of those sockets closed while registered with an epoll
    /// set: the kernel drops such a registration only with the socket's
    /// last descriptor, and the number may be another's at once.
    std::uint64_t closed_registered = 0;
    /// EPOLL_CTL_DEL naming a number whose socket of those was closed and
    /// that nothing has registered since: it takes the registration of
    /// whatever holds the number now, or fails.
    std::uint64_t late_deregistrations = 0;
};

class SocketAudit {
public:
    /// Watches the sockets that connect to 127.0.0.1:`port` from now on;
    /// one audit at a time.
    explicit SocketAudit(std::uint16_t port);
    ~SocketAudit();
    SocketAudit(const SocketAudit&) = delete;
    SocketAudit& operator=(const SocketAudit&) = delete;

    SocketCounts counts() const;
    /// The process's descriptors still open on those sockets.
    int open_descriptors() const;
};

}  // namespace net::testing
