#pragma once
// Descriptors running out, for the net test program. It defines socket and
// fcntl itself (descriptor_shortage.cpp), so that they stand in for libc's
// in every library it loads, libcurl's included; while a DescriptorShortage
// lives, the call it names fails with EMFILE, as it does at the open-file
// limit, and everything else goes to libc. The limit itself is not lowered:
// the sanitizers open descriptors of their own while they check (a pipe to
// probe memory), and a real shortage would fail them too.

namespace net::testing {

class DescriptorShortage {
public:
    enum class Call {
        /// socket() of an IPv4 or IPv6 socket.
        socket,
        /// fcntl(F_DUPFD_CLOEXEC) of a socket: a duplicate of it.
        socket_duplicate,
    };

    /// One shortage at a time.
    explicit DescriptorShortage(Call failing);
    ~DescriptorShortage();
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;
};

}  // namespace net::testing
