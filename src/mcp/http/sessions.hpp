#pragma once
// The streamable-HTTP transport's sessions, kept in memory. Each session is
// the transport of one MCP request engine (session.hpp): a POSTed message
// is handed to the engine, and its answer goes back to that POST's reply
// stream. A session also holds the account that opened it, its open-ended
// event stream and the time of its last use; it ends when the client
// deletes it, once it has been idle too long, when its owner opens one
// session too many, or when its owner is cut off.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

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
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    /// Shared with the wait, which must not keep the session alive.
    std::shared_ptr<boost::asio::steady_timer> idle_timer_;

    /// Also held while a message is queued, so that none slips in past end().
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::shared_ptr<EventStream> stream_;
    std::unique_ptr<RunningSession> engine_;
};

/// The table of open sessions; safe from any thread.
class LocalSessionManager : public std::enable_shared_from_this<LocalSessionManager> {
public:
    explicit LocalSessionManager(SessionLimits limits = {}) : limits_(limits) {}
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

private:
    void expire_when_idle(std::shared_ptr<HttpSession> session);
    /// Takes the session out of both tables; the caller holds the lock.
    std::shared_ptr<HttpSession> take(std::string_view id);

    SessionLimits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> sessions_;
    /// Each owner's session ids.
    std::map<std::string, std::set<std::string>, std::less<>> by_owner_;
};

}  // namespace mcp::http
