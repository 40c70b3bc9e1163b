// The socket level of the HTTP client: watches and their table (see socket_table.hpp).

#include "net/client/socket_table.hpp"

#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace net::client {

using boost::system::error_code;

// EMFILE is the process's own limit and ENFILE the whole system's; the category is compared too,
// since the same number elsewhere means another error.
bool is_descriptor_shortage(const error_code& error) {
    return error.category() == boost::system::system_category() &&
           (error.value() == EMFILE || error.value() == ENFILE);
}

SocketWatch::SocketWatch(const boost::asio::any_io_executor& executor, curl_socket_t fd, bool owned)
    : descriptor(executor), owned(owned) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat status {};
    if (own < 0 || ::fstat(own, &status) != 0) {
        // errno is read before the close below can overwrite it.
        const error_code failure(errno, boost::system::system_category());
        if (own >= 0) {
            ::close(own);
        }
        throw boost::system::system_error(failure, "watch a socket");
    }
    device = status.st_dev;
    inode = status.st_ino;
    error_code failure;
    descriptor.assign(own, failure);
    // A failed assign leaves the duplicate with us, so it is closed here.
    if (failure) {
        ::close(own);
        throw boost::system::system_error(failure, "watch a socket");
    }
}

// A duplicate shares its socket's device and inode, and while it stays open that inode cannot pass
// to another socket. A closed number fails fstat and counts as not held.
bool SocketWatch::holds(curl_socket_t fd) const {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

void SocketWatch::end() {
    gone = true;
    error_code ignored;
    descriptor.close(ignored);
}

std::shared_ptr<SocketWatch> SocketTable::find(curl_socket_t fd) {
    const auto found = watches.find(fd);
    if (found == watches.end()) {
        return nullptr;
    }
    // If number 7 was closed and now names another socket, the inodes differ: the old watch ends
    // and the caller gets null.
    if (!found->second->holds(fd)) {
        end(found);
        return nullptr;
    }
    return found->second;
}

void SocketTable::adopt(curl_socket_t fd) {
    if (const auto stale = watches.find(fd); stale != watches.end()) {
        end(stale);  // libcurl closed the number's last socket itself
    }
    // emplace would keep an entry already under the number, hence the removal above.
    watches.emplace(fd, std::make_shared<SocketWatch>(executor, fd, true));
}

std::shared_ptr<SocketWatch> SocketTable::watch_foreign(curl_socket_t fd) {
    auto watch = std::make_shared<SocketWatch>(executor, fd, false);
    watches.emplace(fd, watch);
    return watch;
}

int SocketTable::close(curl_socket_t fd) {
    // Should this throw, fd is still open and close_socket closes it.
    end(fd);
    return ::close(fd) == 0 ? 0 : 1;
}

void SocketTable::end(curl_socket_t fd) {
    if (const auto found = watches.find(fd); found != watches.end()) {
        end(found);
    }
}

void SocketTable::end(Map::iterator found) {
    // Ended before the erase, which may drop the last reference.
    found->second->end();
    watches.erase(found);
}

}  // namespace net::client
