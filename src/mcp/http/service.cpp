#include "mcp/http/service.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "mcp/http/guard.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "net/server/body_parse.hpp"
#include "net/strand.hpp"

namespace asio = boost::asio;

namespace mcp::http {
namespace {

constexpr std::string_view log_target = "mcp::http";

using net::server::Request;
using net::server::Response;

std::string media_type(std::string_view value) {
    return base::text::ascii_lower(base::text::trim(value.substr(0, value.find(';'))));
}

// True when an Accept header lists `type`, or a wildcard that covers it.
bool accepts(const Request& request, std::string_view type) {
    const std::string family = std::string(type.substr(0, type.find('/'))) + "/*";
    for (const auto value : request.headers.all("Accept")) {
        std::size_t start = 0;
        while (start <= value.size()) {
            const auto comma = value.find(',', start);
            const auto item = media_type(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
            if (item == type || item == "*/*" || item == family) return true;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return false;
}

bool json_content(const Request& request) {
    const auto value = request.headers.first("Content-Type");
    return value && media_type(*value) == "application/json";
}

Response json_body(std::uint16_t status, std::string body) {
    return Response::text(status, std::move(body), "application/json");
}

// What a call or a stream is told when every connection kept for them is held.
constexpr std::string_view no_held_room =
    "Service Unavailable: every connection kept for calls and event streams is in use; try again shortly";

// The refusal of a request past a bound on what is in flight: the JSON-RPC
// error for its id (null when it comes from the head), with the HTTP status
// saying whose bound it is.
Response refuse_busy(const Raw& id, Slots::Full full, const SessionLimits& limits) {
    static base::log::RateLimited own_bound(log_target, "refusing a call with 429: its account is at its bound of "
                                                        "calls in flight");
    static base::log::RateLimited held_bound(log_target, "refusing a call with 503: every connection kept for calls "
                                                         "and event streams is in use");
    Response refused;
    if (full == Slots::Full::own) {
        own_bound.warn({{"calls_per_account", limits.calls_per_owner}});
        const std::size_t most = limits.calls_per_owner;
        refused = json_body(
            429, jsonrpc::error_response(
                     id, McpError(code::busy, fmt::format("Too Many Requests: this account already has {} request{} "
                                                          "in flight; send it again once one is answered",
                                                          most, most == 1 ? "" : "s"))));
    } else {
        held_bound.warn({{"held_connections", limits.held}});
        refused = json_body(503, jsonrpc::error_response(id, McpError(code::busy, std::string(no_held_room))));
        refused.refused_at_bound = true;
    }
    refused.headers.add("Retry-After", "1");
    return refused;
}

// What a POST of an owner at its bound may still send to be read and
// judged as a message: a notification (a cancellation) is far smaller; a
// larger body is refused from its head, unread.
constexpr std::size_t busy_body_bytes = 64 * 1024;

// A place in its owner's bound taken from a request's head, for the
// request to keep if it is one; whatever else it turns out to be, it goes
// back once the request is done with.
struct HeadSlot {
    std::shared_ptr<Slot> slot;
};

// The Content-Length a head declares; none for a chunked body.
std::optional<std::size_t> declared_length(const Request& request) {
    const auto value = request.headers.first("Content-Length");
    if (!value) return std::nullopt;
    std::size_t length = 0;
    const auto [end, failed] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (failed != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return length;
}

Response event_stream(std::shared_ptr<EventStream> stream) {
    Response response;
    response.headers.add("Content-Type", "text/event-stream");
    response.headers.add("Cache-Control", "no-cache");
    response.stream = std::move(stream);
    return response;
}

std::optional<Response> check_version(const Request& request) {
    const auto version = request.headers.first("MCP-Protocol-Version");
    if (version && !is_known_protocol_version(*version)) {
        return Response::text(400, fmt::format("Bad Request: Unsupported protocol version: {}", *version));
    }
    return std::nullopt;
}

// The session a request names, or the refusal to answer. A session bound to
// another caller answers as if it did not exist.
std::variant<std::shared_ptr<HttpSession>, Response> find_session(const LocalSessionManager& sessions,
                                                                  const StreamableHttpConfig& config,
                                                                  const Request& request) {
    const auto id = request.headers.first(session_header);
    if (!id) return Response::text(400, "Bad Request: Mcp-Session-Id header is required");
    auto session = sessions.find(*id);
    if (!session || (config.owner && session->owner() != config.owner(request))) {
        return Response::text(404, "Not Found: Session not found");
    }
    session->touch();
    return session;
}

// A coroutine of its own, holding the pool and the job itself, not a
// lambda's captures, which may go before it ends.
asio::awaitable<void> read_on(net::WorkPool pool, std::move_only_function<void()> job) {
    co_await pool.run(std::move(job));
}

// Where a POSTed message's values are freed, and read into a tool's record:
// off the I/O threads for a large body; and what its parse is charged, kept
// until the last of them is freed.
std::shared_ptr<const Disposal> message_disposal(const StreamableHttpConfig& config, const Request& request) {
    Disposal disposal;
    if (request.body_work != nullptr) disposal.charge = request.body_work->keep();
    if (request.body.size() >= net::server::off_loop_body_bytes) {
        disposal.free = config.free_with;
        disposal.read = config.read_with;
        disposal.give_back = true;
        if (config.messages && !disposal.free) {
            disposal.free = [pool = config.messages](std::move_only_function<void()> job) { pool.post(std::move(job)); };
        }
        if (config.messages && !disposal.read) {
            disposal.read = [pool = config.messages](std::move_only_function<void()> job) {
                return read_on(pool, std::move(job));
            };
        }
    }
    return std::make_shared<const Disposal>(std::move(disposal));
}

// A reply stream that closes once no one can answer into it any more: a
// request whose answer could not be written, not even as an error (out of
// memory), then ends its POST in place of holding it open for good.
struct ClosedUnanswered {
    std::shared_ptr<EventStream> stream;
    bool answered = false;
    ~ClosedUnanswered() {
        if (answered) return;
        try {
            stream->close();
        } catch (...) {
            // Not even that could be had: the client's leaving ends it.
        }
    }
};

// Where a POSTed request's answer goes: its reply stream, which ends with
// it (or empty, when the request was cancelled); the session counts as used
// once the answer is out.
ReplyTo reply_stream(std::shared_ptr<EventStream> stream, const std::shared_ptr<HttpSession>& session) {
    return [reply = std::make_shared<ClosedUnanswered>(std::move(stream)),
            weak = std::weak_ptr(session)](std::optional<std::string> answer) {
        // Answered once it is out: an answer that could not be queued
        // leaves the stream to be closed unanswered.
        if (answer) {
            reply->stream->push_last(std::move(*answer));
        } else {
            reply->stream->close();
        }
        reply->answered = true;
        if (auto used = weak.lock()) used->touch();
    };
}

}  // namespace

StreamableHttpService::StreamableHttpService(SessionFactory factory, std::shared_ptr<LocalSessionManager> sessions,
                                             StreamableHttpConfig config)
    : state_(std::make_shared<const State>(State{std::move(factory), std::move(sessions), std::move(config)})) {}

asio::awaitable<Response> StreamableHttpService::handle(Request& request) const {
    co_return co_await serve(state_, request);
}

net::server::Handler StreamableHttpService::handler() const {
    return [state = state_](Request& request) { return serve(state, request); };
}

net::server::Layer StreamableHttpService::call_bound() const {
    return [state = state_](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
        const auto length = declared_length(request);
        if (request.method != "POST" || (length && *length <= busy_body_bytes)) co_return co_await next(request);
        // What the service refuses from the head anyway is refused as it is.
        if (check_host(request, state->config.allowed_hosts) || check_origin(request, state->config.allowed_origins) ||
            check_version(request)) {
            co_return co_await next(request);
        }
        auto found = find_session(*state->sessions, state->config, request);
        auto* session = std::get_if<std::shared_ptr<HttpSession>>(&found);
        if (session == nullptr) co_return co_await next(request);
        auto slot = state->sessions->take_call_slot((*session)->owner());
        if (!slot) {
            request.body_limit = std::min(request.body_limit, busy_body_bytes);
            request.body_refusal = std::make_shared<const net::server::BodyRefusal>(
                [full = slot.error(), limits = state->sessions->limits()] { return refuse_busy(nullptr, full, limits); });
            co_return co_await next(request);
        }
        const auto held = std::make_shared<Slot>(std::move(*slot));
        request.extensions.insert(HeadSlot{held});
        // Not taken by the request it turned out to be: back now, however it ended.
        struct GiveBack {
            std::shared_ptr<Slot> held;
            ~GiveBack() { held->give_back(); }
        } give_back{held};
        co_return co_await next(request);
    };
}

asio::awaitable<Response> StreamableHttpService::serve(std::shared_ptr<const State> state, Request& request) {
    if (auto refusal = check_host(request, state->config.allowed_hosts)) co_return std::move(*refusal);
    if (auto refusal = check_origin(request, state->config.allowed_origins)) co_return std::move(*refusal);
    if (request.method == "POST") co_return co_await post(*state, request);
    if (request.method == "GET") co_return get(*state, request);
    if (request.method == "DELETE") co_return remove(*state, request);
    Response refused = Response::text(405, "Method Not Allowed");
    refused.headers.add("Allow", "GET, POST, DELETE");
    co_return refused;
}

asio::awaitable<Response> StreamableHttpService::post(const State& state, Request& request) {
    if (!accepts(request, "application/json") || !accepts(request, "text/event-stream")) {
        co_return Response::text(406, "Not Acceptable: Client must accept both application/json and text/event-stream");
    }
    if (!json_content(request)) {
        co_return Response::text(415, "Unsupported Media Type: Content-Type must be application/json");
    }
    // What the message builds counts against the budget its body did, and
    // a large one is parsed off the I/O threads. Its values are owned by
    // their Disposal from the parse on: a large message's are read into a
    // tool's record, and freed, off the I/O threads, wherever it ends (read
    // by the engine, dropped here with a refusal, or left in a session that
    // closed), and what the parse was charged stays charged until the last
    // of them is freed.
    Slot head_slot;
    if (const auto* held = request.extensions.get<HeadSlot>()) head_slot = std::move(*held->slot);
    const auto disposal = message_disposal(state.config, request);
    auto parsed = co_await net::server::parse_body(request, [&request, &disposal](const net::server::Growth& growth) {
        return jsonrpc::parse(request.body, growth, disposal);
    });
    // A request of an unknown method is answered as the call it is, once
    // its session is found; any other message that is none is refused.
    auto* bad = std::get_if<jsonrpc::Invalid>(&parsed);
    if (bad && !bad->unknown_method) {
        if (bad->reply) co_return json_body(400, std::move(*bad->reply));
        co_return Response::text(400, "Bad Request: not a valid JSON-RPC message");
    }
    // The request's context keeps the charge too, while the request is handled.
    request.extensions.insert(*disposal);
    auto* message = std::get_if<jsonrpc::Message>(&parsed);
    auto* call = message != nullptr ? std::get_if<jsonrpc::Request>(message) : nullptr;
    const auto reply = [&state](std::shared_ptr<EventStream> stream) -> asio::awaitable<Response> {
        if (!state.config.json_response) co_return event_stream(std::move(stream));
        auto text = co_await stream->first_message();
        // Cancelled before it was answered: nothing to say.
        if (!text) co_return Response::empty(202);
        co_return json_body(200, std::move(*text));
    };

    if (call != nullptr && call->method == "initialize" && !request.headers.first(session_header)) {
        std::optional<std::string> owner;
        if (state.config.owner) owner = state.config.owner(request);
        // The loop under the connection's strand: the session's requests then
        // run side by side, each on a strand of its own, whichever
        // connection brought them.
        const auto io = net::loop_under(co_await asio::this_coro::executor);
        auto session = std::make_shared<HttpSession>(std::move(owner), io);
        auto stream = std::make_shared<EventStream>();
        base::Extensions kept;
        kept.insert(*disposal);
        session->deliver(Incoming{std::move(parsed), std::move(kept), reply_stream(stream, session)});
        // The engine answers the initialize request it finds waiting.
        session->start(co_await serve_server(state.factory(), session, io));
        state.sessions->add(session);
        Response response = co_await reply(std::move(stream));
        response.headers.add(std::string(session_header), session->id());
        co_return response;
    }
    if (auto refusal = check_version(request)) co_return std::move(*refusal);
    auto found = find_session(*state.sessions, state.config, request);
    if (auto* refusal = std::get_if<Response>(&found)) co_return std::move(*refusal);
    auto& session = std::get<std::shared_ptr<HttpSession>>(found);

    if (bad) co_return json_body(200, std::move(*bad->reply));
    if (call == nullptr) {
        head_slot.give_back();
        session->deliver(Incoming{std::move(parsed), std::move(request.extensions)});
        co_return Response::empty(202);
    }
    // A request holds its connection, and its place in its owner's bound,
    // until it is done; its client's leaving cancels it.
    auto slot = head_slot ? std::expected<Slot, Slots::Full>(std::move(head_slot))
                          : state.sessions->take_call_slot(session->owner());
    if (!slot) co_return refuse_busy(call->id, slot.error(), state.sessions->limits());
    // What its handler gathers beside the message (a tool's replies from
    // elsewhere) is held in the same part of the budget, until its answer
    // is written.
    if (request.body_work != nullptr) request.extensions.insert(request.body_work->beside());
    auto stream = std::make_shared<EventStream>();
    Incoming incoming{std::move(parsed), std::move(request.extensions), reply_stream(stream, session)};
    incoming.slot = std::move(*slot);
    incoming.on_gone = [stream](std::function<void()> cancel) { stream->on_gone(std::move(cancel)); };
    session->deliver(std::move(incoming));
    co_return co_await reply(std::move(stream));
}

Response StreamableHttpService::get(const State& state, const Request& request) {
    if (!accepts(request, "text/event-stream")) {
        return Response::text(406, "Not Acceptable: Client must accept text/event-stream");
    }
    if (auto refusal = check_version(request)) return std::move(*refusal);
    auto found = find_session(*state.sessions, state.config, request);
    if (auto* refusal = std::get_if<Response>(&found)) return std::move(*refusal);
    auto& session = std::get<std::shared_ptr<HttpSession>>(found);
    StreamWatch watch{.keep_alive = state.config.keep_alive, .check_every = state.config.stream_check_every};
    if (state.config.stream_check) watch.check = state.config.stream_check(request);
    // Idle time counts from the moment the stream is gone.
    watch.on_end = [weak = std::weak_ptr(session)] {
        if (auto used = weak.lock()) used->touch();
    };
    auto stream = std::make_shared<EventStream>(std::move(watch));
    switch (state.sessions->open_stream(session, stream)) {
    case LocalSessionManager::Opened::opened:
        break;
    case LocalSessionManager::Opened::closed:
        return Response::text(404, "Not Found: Session not found");
    case LocalSessionManager::Opened::no_room: {
        static base::log::RateLimited held_bound(log_target, "refusing an event stream with 503: every connection "
                                                             "kept for calls and event streams is in use");
        held_bound.warn({{"held_connections", state.sessions->limits().held}});
        Response refused = Response::text(503, std::string(no_held_room));
        refused.headers.add("Retry-After", "1");
        refused.refused_at_bound = true;
        return refused;
    }
    }
    return event_stream(std::move(stream));
}

Response StreamableHttpService::remove(const State& state, const Request& request) {
    if (auto refusal = check_version(request)) return std::move(*refusal);
    auto found = find_session(*state.sessions, state.config, request);
    if (auto* refusal = std::get_if<Response>(&found)) return std::move(*refusal);
    state.sessions->remove(std::get<std::shared_ptr<HttpSession>>(found)->id());
    return Response::empty(200);
}

}  // namespace mcp::http
