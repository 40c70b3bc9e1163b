#pragma once
// The streamable-HTTP transport's sessions, kept in memory. Each session is
// the transport of one MCP request engine (session.hpp): a POSTed message
// is handed to the engine, and its answer goes back to that POST's reply
// stream. A session also holds the account that opened it, its open-ended
// event stream and the time of its last use; it ends when the client
// deletes it, once it has been idle too long, when its owner opens one
// session too many, or when its owner is cut off.
//
// The table also bounds what holds a connection open: the event streams
// and the requests in flight of each owner, and of all owners together
// (below the server's connection bound, so that short requests always find
// room). Past that, the oldest stream of the owner holding the most ends.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcp/http/events.hpp"
#include "mcp/session.hpp"
#include "mcp/transport.hpp"
#include "net/async_queue.hpp"

namespace mcp::http {

struct SessionLimits {
    /// A session with no request and no open event stream for this long ends.
    std::chrono::milliseconds idle = std::chrono::minutes(30);
    /// The live sessions one owner may hold; opening one more ends the
    /// owner's least recently used.
    std::size_t per_owner = 64;
    /// The open event streams one owner may hold over its sessions; opening
    /// one more ends the owner's oldest.
    std::size_t streams_per_owner = 32;
    /// The requests one owner may have in flight over its sessions; one
    /// more is refused.
    std::size_t calls_per_owner = 32;
    /// The event streams and requests in flight of every caller together,
    /// each holding a connection open. A new one past it ends the oldest
    /// stream of the owner holding the most streams; with none open, it is
    /// refused.
    std::size_t held = std::numeric_limits<std::size_t>::max();
};

class HttpSession final : public Transport, public std::enable_shared_from_this<HttpSession> {
public:
    /// A session that is not yet serving: deliver() its initialize request,
    /// then start() it with the engine that answered it.
    HttpSession(std::optional<std::string> owner, boost::asio::any_io_executor io);
    ~HttpSession() override;

    const std::string& id() const { return id_; }
    /// Who opened the session; none when the service names no owners.
    const std::optional<std::string>& owner() const { return owner_; }

    /// Hands one POSTed message to the engine; once the session has ended
    /// it is answered at once, as its end answers what it cut short.
    void deliver(Incoming incoming);
    void start(std::unique_ptr<RunningSession> engine);

    /// Makes `stream` the session's event stream, ending the one before (a
    /// client that reconnects replaces its dropped stream). False once the
    /// session is closed.
    bool open_stream(std::shared_ptr<EventStream> stream);
    /// When its open event stream opened; none without one.
    std::optional<std::chrono::steady_clock::time_point> stream_opened() const;
    /// Ends its open event stream, if any.
    void close_stream();

    /// Marks the session as used now.
    void touch();
    std::chrono::steady_clock::time_point last_used() const;
    /// An event stream is open or a request is being answered.
    bool busy() const;
    bool closed() const;

    /// Ends the session: its event stream ends, and the requests in flight
    /// or not yet read are cancelled and answered with the session's end
    /// (mcp::session_ended_error()); those the client cancelled get nothing.
    void end();

    // The engine's side of the transport.
    boost::asio::awaitable<std::optional<Incoming>> receive() override;
    /// A message that answers no request goes to the open event stream;
    /// without one it is dropped, as the client is not listening.
    void send(std::string message) override;
    void close() override { incoming_.close(); }

private:
    friend class LocalSessionManager;

    std::string id_;
    std::optional<std::string> owner_;
    net::AsyncQueue<Incoming> incoming_;
    std::atomic<std::chrono::steady_clock::rep> last_used_;
    /// Wakes when the session may have been idle too long; on `strand_` only.
    boost::asio::any_io_executor strand_;  ///< net::strand_on's: copied without allocating
    /// Shared with the wait, which must not keep the session alive.
    std::shared_ptr<boost::asio::steady_timer> idle_timer_;

    /// Also held while a message is queued, so that none slips in past end().
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::shared_ptr<EventStream> stream_;
    std::chrono::steady_clock::time_point stream_opened_;
    std::unique_ptr<RunningSession> engine_;
};

/// The table of open sessions; safe from any thread.
class LocalSessionManager : public std::enable_shared_from_this<LocalSessionManager> {
public:
    explicit LocalSessionManager(SessionLimits limits = {});
    /// Ends every session still open.
    ~LocalSessionManager();

    /// Takes in a started session: past the owner's bound their least
    /// recently used session ends, and the new one ends once idle too long.
    void add(const std::shared_ptr<HttpSession>& session);
    std::shared_ptr<HttpSession> find(std::string_view id) const;
    /// Takes the session out of the table and ends it; false when unknown.
    bool remove(std::string_view id);
    /// Ends every session of `owner`; how many there were.
    std::size_t remove_owner(std::string_view owner);
    /// Ends and forgets every session.
    void close_all();
    std::size_t size() const;

    /// A place for one more request in flight of `owner` (none: bound only
    /// with everyone's), for Incoming::slot. When every caller's bound is
    /// full, a stream makes room. Else which bound is full: the owner's
    /// (Slots::Full::own) or every caller's (Slots::Full::within).
    std::expected<Slot, Slots::Full> take_call_slot(const std::optional<std::string>& owner);

    enum class Opened { opened, closed, no_room };
    /// Makes `stream` the session's event stream (HttpSession::open_stream),
    /// holding a place among everyone's: past its owner's bound the owner's
    /// oldest stream ends, past everyone's the oldest of the owner holding
    /// the most. No room when every held place is a request in flight.
    Opened open_stream(const std::shared_ptr<HttpSession>& session, std::shared_ptr<EventStream> stream);

    /// The event streams and requests in flight now, over every caller.
    std::size_t held() const { return held_->taken(); }
    const SessionLimits& limits() const { return limits_; }

private:
    void expire_when_idle(std::shared_ptr<HttpSession> session);
    /// Takes the session out of both tables; the caller holds the lock.
    std::shared_ptr<HttpSession> take(std::string_view id);
    /// The owner's bound on requests in flight; the caller holds the lock.
    std::shared_ptr<Slots> owner_calls(const std::string& owner);
    /// Ends the oldest stream of `owner` (none: of the owner holding the
    /// most), leaving `spared`'s; false when there is none. The caller
    /// holds the lock.
    bool end_oldest_stream(const std::optional<std::string>& owner, const HttpSession* spared);

    SessionLimits limits_;
    /// Every caller's streams and requests in flight.
    std::shared_ptr<Slots> held_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> sessions_;
    /// Each owner's session ids.
    std::map<std::string, std::set<std::string>, std::less<>> by_owner_;
    /// Each owner's requests in flight: alive while one is, so an entry
    /// that has expired counts none and is swept.
    std::map<std::string, std::weak_ptr<Slots>, std::less<>> calls_by_owner_;
    std::size_t calls_swept_at_ = 0;
};

}  // namespace mcp::http
