#pragma once
// What a server is told: its bounds and time limits, and what a shutdown
// whose drain runs out does. Apart from the listener, so that what serves a
// connection need not include it.

#include "net/peer_address.hpp"
#include "net/work_pool.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace net::server {

struct ServerOptions {
    /// The most body the connection reads at all, whatever a route's
    /// body-limit layer allows.
    std::size_t max_body = 64u * 1024 * 1024;
    /// The most bytes of request bodies held in memory at once over every
    /// connection, counted as they arrive, with what handlers build from
    /// them, counted until it is freed (BodyWork); bodies of callers that no
    /// layer has checked hold at most a share of it (see BodyBudget). A body that
    /// would pass it is read no further: it is answered 503 with
    /// Retry-After, and the connection closes. So is a declared length
    /// larger than the room left, from its head.
    std::size_t max_body_memory = 256u * 1024 * 1024;
    /// After answering a request whose body was left unread, the connection
    /// stays this long, or until the client closes, so that the client reads
    /// the answer; what it still sends is dropped up to `linger_bytes`.
    std::chrono::milliseconds linger_time = std::chrono::seconds(3);
    std::size_t linger_bytes = 4u * 1024 * 1024;
    /// Connections open at once. At it, a new connection takes the place of
    /// one that has waited `room_after` for a request with none of its
    /// request come: of the client address holding the most connections,
    /// the one that has waited longest; with none such it is closed at once.
    std::size_t max_connections = 4096;
    /// Connections one client address (net::client_key) holds at once, as
    /// nginx's limit_conn keyed by address does: past it, that address's
    /// new connection takes the place of its own that has waited longest,
    /// once that one has waited `room_after`, and is otherwise closed at
    /// once; it never takes another address's.
    std::size_t max_connections_per_address = std::numeric_limits<std::size_t>::max();
    /// Peers whose connections count against no address's share, only
    /// against `max_connections`: reverse proxies, which carry many
    /// clients' requests.
    std::vector<IpBlock> shared_peers;
    /// A connection that answered a moment ago may be about to get its
    /// client's next request: closed as that request crosses the close, it
    /// fails, and a client does not send a POST again (RFC 9112, 9.5). A
    /// client that sends its requests one after another is never idle this
    /// long, and a second costs a newcomer little against the 75 s a
    /// connection may wait.
    std::chrono::milliseconds room_after = std::chrono::seconds(1);
    /// A request head must have arrived this long after the connection
    /// opened, or after the first byte of a later request.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(30);
    /// A request body may go this long without a byte.
    std::chrono::milliseconds body_timeout = std::chrono::seconds(30);
    /// And it must keep a pace: arrive within `body_time` of its start plus
    /// one second for every `body_min_rate` bytes received so far, and
    /// within `body_time_limit` of its head whatever its pace (a route's
    /// body-time layer may set another). A body that falls behind, or
    /// pauses too long, is answered 408 and the connection closes.
    std::chrono::milliseconds body_time = std::chrono::seconds(20);
    std::size_t body_min_rate = 500;
    std::chrono::milliseconds body_time_limit = std::chrono::seconds(60);
    /// A write of an answer that makes no progress for this long, as when
    /// the client reads nothing, ends the connection.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
    /// A kept-alive connection may wait this long for its next request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
    /// Where a large body is parsed: threads that serve no connection
    /// (Pools::messages). None: parses run on the I/O thread.
    WorkPool messages;
};

/// What a shutdown whose drain runs out does before it closes the
/// connections still open: `end_work` ends the work their requests wait
/// for, so that they are answered, and they get `grace` to be written and
/// go.
struct WindDown {
    std::function<void()> end_work;
    std::chrono::milliseconds grace{0};
};

}  // namespace net::server
