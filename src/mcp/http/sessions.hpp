#pragma once
// The streamable-HTTP transport's sessions, kept in memory: one server
// object per session, the account that opened it, its open-ended event
// stream and the requests it is answering.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "mcp/handler.hpp"
#include "mcp/http/events.hpp"

namespace mcp::http {

/// A request being answered: cancelling it drops its answer.
struct InFlight {
    explicit InFlight(boost::asio::any_io_executor on) : strand(std::move(on)) {}
    /// Where the request runs; its signal is emitted there only.
    boost::asio::any_io_executor strand;
    boost::asio::cancellation_signal signal;
    std::atomic<bool> cancelled = false;
};

class HttpSession {
public:
    HttpSession(std::string id, std::optional<std::string> owner, std::shared_ptr<const ServerHandler> handler)
        : id_(std::move(id)), owner_(std::move(owner)), handler_(std::move(handler)) {}

    const std::string& id() const { return id_; }
    /// Who opened the session; none when the service names no owners.
    const std::optional<std::string>& owner() const { return owner_; }
    const ServerHandler& handler() const { return *handler_; }
    std::shared_ptr<const ServerHandler> handler_ptr() const { return handler_; }

    /// Makes `stream` the session's event stream, ending the one before (a
    /// client that reconnects replaces its dropped stream). False once the
    /// session is closed.
    bool open_stream(std::shared_ptr<EventStream> stream);

    /// Registers a request by its id key; false when that id is in use.
    bool begin(const std::string& key, std::shared_ptr<InFlight> entry);
    /// Forgets a finished request.
    void finish(const std::string& key, const std::shared_ptr<InFlight>& entry);
    /// Cancels the request with that id key, if it runs.
    void cancel(const std::string& key);

    /// Ends the event stream and cancels every request in flight.
    void close();

private:
    static void cancel_entry(const std::shared_ptr<InFlight>& entry);

    std::string id_;
    std::optional<std::string> owner_;
    std::shared_ptr<const ServerHandler> handler_;

    std::mutex mutex_;
    bool closed_ = false;
    std::shared_ptr<EventStream> stream_;
    std::map<std::string, std::shared_ptr<InFlight>> in_flight_;
};

/// The table of open sessions; safe from any thread.
class LocalSessionManager {
public:
    /// A new session under a fresh random id.
    std::shared_ptr<HttpSession> create(std::optional<std::string> owner, std::shared_ptr<const ServerHandler> handler);
    std::shared_ptr<HttpSession> find(std::string_view id) const;
    /// Takes the session out of the table and closes it; false when unknown.
    bool remove(std::string_view id);
    /// Closes and forgets every session.
    void close_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<HttpSession>, std::less<>> sessions_;
};

}  // namespace mcp::http
