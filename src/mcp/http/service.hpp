#pragma once
// The streamable-HTTP server transport: MCP over one endpoint.
//
//   POST    a JSON-RPC message; an `initialize` request opens a session and
//           its answer names it in the Mcp-Session-Id header; a request is
//           answered as an event stream (or one JSON body when configured),
//           a notification or response with 202.
//   GET     the session's open-ended event stream.
//   DELETE  ends the session.
//
// Every request first passes the Host and Origin checks (guard.hpp). Each
// session runs the one MCP request engine (session.hpp); the service only
// maps requests, answers and streams onto it. A request's context carries
// what the server's layers attached to the HTTP request that brought it.
// A message's parsed values are owned from the parse to the free
// (mcp::MessageValue): what its parse was charged against the server's body
// budget goes back only once the last of them is freed, after its answer,
// from its session's queue, or from the pool that frees it.
//
//   mcp::http::StreamableHttpService service(factory, manager, config);
//   router.nest("/mcp", service.handler());

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/handler.hpp"
#include "mcp/http/sessions.hpp"
#include "net/server/router.hpp"
#include "net/work_pool.hpp"

namespace mcp::http {

inline constexpr std::string_view session_header = "Mcp-Session-Id";

struct StreamableHttpConfig {
    /// Host names (with or without a port) that requests may address.
    std::vector<std::string> allowed_hosts = {"localhost", "127.0.0.1", "::1"};
    /// Browser origins that may call; a request without Origin always passes.
    std::vector<std::string> allowed_origins;
    /// Answer requests with one JSON body instead of an event stream.
    bool json_response = false;
    /// Who a request acts for; a session then answers only requests of the
    /// one that opened it. None binds no session.
    std::function<std::optional<std::string>(const net::server::Request&)> owner;
    /// What keeps the session's open-ended event stream alive.
    std::chrono::milliseconds keep_alive = std::chrono::seconds(15);
    /// The check that ends an open-ended stream opened by `request` once it
    /// says no (its bearer token expired, say), asked every `stream_check_every`.
    std::function<StreamCheck(const net::server::Request& request)> stream_check;
    std::chrono::milliseconds stream_check_every = std::chrono::seconds(2);
    /// Where a large message's values are read into a tool's record, and
    /// what it was parsed into is freed, however it ends (mcp::Disposal):
    /// threads that serve no connection (net::Pools::messages). None: where
    /// they are.
    net::WorkPool messages;
    /// In place of `messages`, for tests that count or hold that work: runs
    /// a free, and runs a read resuming the caller after it.
    std::function<void(std::move_only_function<void()>)> free_with;
    std::function<boost::asio::awaitable<void>(std::move_only_function<void()>)> read_with;
};

/// Makes the server object of a new session; never fails.
using SessionFactory = std::function<std::shared_ptr<const ServerHandler>()>;

class StreamableHttpService {
public:
    StreamableHttpService(SessionFactory factory, std::shared_ptr<LocalSessionManager> sessions,
                          StreamableHttpConfig config);

    /// Answers one request to the endpoint.
    boost::asio::awaitable<net::server::Response> handle(net::server::Request& request) const;
    /// The service as a router handler; it shares this service's state.
    net::server::Handler handler() const;
    /// The bound on an owner's requests in flight, from a POST's head: a
    /// body that may be large (declared over 64 KiB, or chunked) takes its
    /// place now, or, with the owner at its bound, is refused unread (429,
    /// or 503 with every held connection taken, with the JSON-RPC error for
    /// the id null); a chunked one is read up to 64 KiB first, so that a
    /// notification still passes. A smaller body is judged once read, as a
    /// notification is not counted. Goes inside the layers that name the
    /// owner, around handler().
    net::server::Layer call_bound() const;

    const std::shared_ptr<LocalSessionManager>& sessions() const { return state_->sessions; }

private:
    struct State {
        SessionFactory factory;
        std::shared_ptr<LocalSessionManager> sessions;
        StreamableHttpConfig config;
    };
    std::shared_ptr<const State> state_;

    static boost::asio::awaitable<net::server::Response> serve(std::shared_ptr<const State> state,
                                                               net::server::Request& request);
    static boost::asio::awaitable<net::server::Response> post(const State& state, net::server::Request& request);
    static net::server::Response get(const State& state, const net::server::Request& request);
    static net::server::Response remove(const State& state, const net::server::Request& request);
};

}  // namespace mcp::http
