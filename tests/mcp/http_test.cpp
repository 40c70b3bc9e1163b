// The streamable-HTTP transport over real HTTP on 127.0.0.1: sessions,
// both reply forms, the event stream, session end and the calls it cuts
// short, the Host and Origin guards and the binding of a session to its
// caller.

#include "mcp/http/service.hpp"

#include "net/runtime.hpp"
#include "net/server/server.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using mcp::Raw;
using net::server::Request;
using net::server::Response;
using support::raw_exchange;
using support::RawReply;

namespace {

/// Who the test's stand-in for a bearer gate says is calling.
struct Caller {
    // Compared with the owner of a session through the owner function in test_config, and returned
    // by the tools as their text, so one value shows both who was let in and whose request parts
    // reached the handler.
    std::string name;
};

/// What the calls that wait share with the test: one "hold" or "stubborn"
/// at a time, any number of "park".
struct Held {
    /// Ends the wait of "hold" or "stubborn".
    net::AsyncQueue<int> release;
    /// The calls of either that have started.
    std::atomic<int> entered = 0;
    /// Those of "hold" that were cancelled.
    std::atomic<int> cancelled = 0;
    /// The calls of "park" waiting, and what ends their wait.
    std::atomic<int> parked = 0;
    // Once set it stays set for the life of the Held, so a "park" call that arrives later passes
    // straight through without waiting.
    std::atomic<bool> unpark = false;
};

// Every tool answers with the caller found in the request parts: "whoami"
// at once, "nap" after a third of a second, "hold" once released or
// cancelled, "stubborn" once released, deaf to cancellation, "park" once
// unparked or cancelled.
class WhoAmI final : public mcp::ServerHandler {
public:
    // The pointer is borrowed: the Held belongs to the Endpoint and has to outlive every handler
    // made from it, which is why the Endpoint takes its server down first.
    explicit WhoAmI(Held* held) : held_(held) {}

    // The empty "tools" object announces the tools capability without options. The name "test" is
    // what the initialize checks look for under serverInfo.
    mcp::ServerInfo get_info() const override { return {"test", "1.0", "", Raw{{"tools", Raw::object()}}}; }
    // The waiting tools are left out of the list on purpose of the listing tests, which look at
    // entry 0; call_tool does not consult the list, so they can still be called by name.
    std::vector<mcp::Tool> list_tools() const override { return {mcp::Tool{"whoami", "Names the caller", nullptr}}; }
    std::optional<mcp::Tool> get_tool(std::string_view name) const override {
        if (name == "whoami") return list_tools().front();
        return std::nullopt;
    }
    // The parameters come by value, so they live in the coroutine frame across the waits. Each
    // branch below only delays or counts; all of them that finish normally fall through to the
    // same answer at the end, and a name that matches no branch gets that answer at once.
    asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params,
                                                   mcp::RequestContext context) const override {
        // This wait has no as_tuple, so a cancelled timer throws out of the coroutine and no
        // result is returned, unlike "park", which turns the same event into an error code.
        if (params.name == "nap") {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The reset has to come before the pop below, because it decides how the later waits of
        // this coroutine react. After it a cancel no longer reaches them, and only a pushed value
        // lets the call go on.
        if (params.name == "stubborn") {
            co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
        }
        if (params.name == "hold" || params.name == "stubborn") {
            // Raised before the wait begins, so a test that sees 1 knows the call has got as far
            // as its tool and is no longer on its way through the transport.
            ++held_->entered;
            // (co_await stays out of the condition: g++ 12 can mishandle it there.)
            const auto released = co_await held_->release.pop();
            // An empty result means the wait ended without a pushed value, and that is counted as
            // a cancel. The call still goes on to build its answer; whether anyone gets it is up
            // to the transport, which is what several tests check.
            if (!released) ++held_->cancelled;
        }
        if (params.name == "park") {
            // A level, not a total: it is raised here and lowered after the loop, so two waiting
            // calls read as 2 and the count falls back to 0 when both have left.
            ++held_->parked;
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (!held_->unpark) {
                // Setting a new expiry each round makes this a poll every 5 ms. One flag can thus
                // free any number of waiting calls, where a value pushed to a queue is taken by a
                // single pop.
                pause.expires_after(std::chrono::milliseconds(5));
                // as_tuple hands a cancelled wait back as an error instead of throwing, so the
                // loop is left in the ordinary way and the count below is lowered on that path
                // too.
                auto [error] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                if (error) break;
            }
            --held_->parked;
        }
        // The pointer is null when the request carried no X-Caller header, and the answer is then
        // "nobody". The value is that of the request making this call, not of the one that opened
        // the session.
        const auto* caller = context.extensions.get<Caller>();
        co_return mcp::CallToolResult{caller ? caller->name : "nobody"};
    }

private:
    // Not owned, and written to from const methods: the handler is shared as const, while the
    // counters it points to change.
    Held* held_;
};

// The settings most tests start from. A host listed without a port matches with any port, as
// "localhost" does for LOCALHOST:9999, while "mcp.example.com:8443" matches with that port and is
// refused with 9443 or with none. The guard test below relies on having both kinds.
mcp::http::StreamableHttpConfig test_config() {
    mcp::http::StreamableHttpConfig config;
    config.allowed_hosts = {"localhost", "127.0.0.1", "::1", "mcp.example.com:8443"};
    config.allowed_origins = {"https://mcp.example.com:8443"};
    // Runs on a request after the layer in Endpoint has stored the Caller. An empty result means
    // the request has no owner, which on a session opened by "alice" is refused just as a wrong
    // owner is.
    config.owner = [](const Request& request) -> std::optional<std::string> {
        const auto* caller = request.extensions.get<Caller>();
        return caller ? std::optional(caller->name) : std::nullopt;
    };
    return config;
}

// A server with everything it needs, one per test or per case so that counts and sessions start
// from nothing. The order of the members matters: they are destroyed from the last to the first,
// so the runtime that the server and sessions run on is declared first and goes last.
struct Endpoint {
    // With two I/O threads, handlers can run at the same time as each other and as the test's own
    // thread, so what they share with the test has to be atomic or locked.
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 1}};
    std::shared_ptr<mcp::http::LocalSessionManager> sessions;
    // Raised once per call of the factory below. Two sessions should give 2 however many requests
    // each has served.
    std::atomic<int> servers_made = 0;
    Held held;
    /// Exchanges still running on threads of their own; they end with the
    /// server at the latest, so that a test never waits on one for good.
    mutable std::mutex pending_mutex;
    // Holds a second reference to each result. The last reference to a future from std::async
    // blocks in its destructor until the thread is done, so a test that leaves early would hang on
    // its own copy while the server still runs. With this copy the wait falls to the Endpoint,
    // after the server has gone.
    mutable std::vector<std::shared_future<RawReply>> pending;
    std::unique_ptr<net::server::Server> server;

    // Tests name just the limits they care about, as in {.per_owner = 3}, and the others keep
    // their defaults. The session manager is kept as well as handed to the service, so that tests
    // can read its counts and end sessions without a request.
    explicit Endpoint(mcp::http::StreamableHttpConfig config = test_config(), mcp::http::SessionLimits limits = {})
        : sessions(std::make_shared<mcp::http::LocalSessionManager>(limits)) {
        // The factory captures this, so the Endpoint must stay at one address for as long as the
        // server can open sessions.
        mcp::http::StreamableHttpService service(
            [this] {
                ++servers_made;
                return std::make_shared<const WhoAmI>(&held);
            },
            sessions, std::move(config));
        net::server::Router router;
        router.nest("/mcp", service.handler());
        // Stands in for authentication: the header becomes a Caller in the request's extensions
        // before the next handler runs, and both the owner function and the tools read it there.
        // Without the header nothing is stored, which is how a request with no caller is made.
        router.layer([](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
            if (auto who = request.headers.first("X-Caller")) request.extensions.insert(Caller{std::string(*who)});
            co_return co_await next(request);
        });
        server = std::make_unique<net::server::Server>(runtime.executor(), std::move(router));
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The port picked is read back through port().
        server->listen("127.0.0.1:0");
        server->start();
    }
    // Runs before any member is destroyed, so no handler is left using held or sessions when they
    // go. Ending the server also ends the exchanges still open, and the futures in pending can
    // then be waited for.
    ~Endpoint() { server.reset(); }

    std::uint16_t port() const { return server->port(); }

    /// A POST of one message with the headers a client sends.
    RawReply post(const std::string& body, const std::string& headers = "") const {
        // The extra headers are appended as they are, so each line in them must end in \r\n. A
        // test that needs another Content-Type or Accept has to build its request itself, since
        // these two are sent every time.
        return raw_exchange(port(), support::raw_request("POST", "/mcp",
                                                         "Content-Type: application/json\r\n"
                                                         "Accept: application/json, text/event-stream\r\n" +
                                                             headers,
                                                         body));
    }

    /// An exchange on a thread of its own.
    std::shared_future<RawReply> later(std::function<RawReply()> exchange) const {
        // The async policy forces a thread at once; the default policy might put the exchange off
        // until someone asks for its result, and a test waiting for the call to arrive would never
        // see it. share() lets the caller and pending hold the same result.
        auto reply = std::async(std::launch::async, std::move(exchange)).share();
        std::lock_guard lock(pending_mutex);
        pending.push_back(reply);
        return reply;
    }

    // The strings are taken by value and moved into the closure, because the exchange goes on
    // after the caller's temporaries have gone.
    std::shared_future<RawReply> post_later(std::string body, std::string headers) const {
        return later([this, body = std::move(body), headers = std::move(headers)] { return post(body, headers); });
    }

    // Blocks until the DELETE is answered, so a test may rely on its outcome on the next line.
    // Tests that want it to race with calls send it through later().
    RawReply remove(const std::string& id, const std::string& caller) const {
        return raw_exchange(port(), support::raw_request("DELETE", "/mcp", session(id, caller)));
    }

    /// Whether the session answers `caller`'s call.
    bool answers(const std::string& id, const std::string& caller) const {
        // The ping counts as use of the session: it puts off the idle end and makes the session
        // the owner's most recently used. A test that watches for either must look at the session
        // table instead.
        return post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})", session(id, caller)).status == 200u;
    }

    /// A session of `caller`, initialised; its id.
    std::string open_session(const std::string& caller) const {
        // Two exchanges: the initialize reply brings the id in a header, and the notification that
        // follows is sent under that id and gets 202, as it has no answer. The checks are EXPECT
        // and not ASSERT because ASSERT cannot be used in a function that returns a value.
        const auto reply = post(initialize_body, "X-Caller: " + caller + "\r\n");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        const std::string id = reply.header("Mcp-Session-Id");
        const auto initialized = post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", session(id, caller));
        EXPECT_EQ(initialized.status, 202u);
        return id;
    }

    /// The session's GET event stream, opened.
    support::RawStream event_stream(const std::string& id, const std::string& caller) const {
        // Accepts just the event stream, which is enough for GET, while a POST has to accept JSON
        // as well. The caller checks status(), since a refused stream comes back through here too.
        return support::RawStream(port(), support::raw_request("GET", "/mcp",
                                                             "Accept: text/event-stream\r\n" + session(id, caller)));
    }

    // Whole header lines, each ended with \r\n, so the result can be put before or after others.
    // It already names the caller, so X-Caller must not be added again.
    static std::string session(const std::string& id, const std::string& caller) {
        return fmt::format("Mcp-Session-Id: {}\r\nX-Caller: {}\r\nMCP-Protocol-Version: 2025-06-18\r\n", id, caller);
    }

    // Its id 1 and protocol version are what the first test expects back. The version is also the
    // one session() sends on later requests.
    static constexpr const char* initialize_body =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
        R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
};

// The JSON-RPC messages of an event-stream body, in order.
std::vector<Raw> events(const std::string& body) {
    std::vector<Raw> out;
    std::size_t at = 0;
    // Each message is taken as one "data: " line. For "data: {}\n" the match is at 0 and the
    // newline at 8, so 8 - 0 - 6 = 2 characters are read from position 6. The search goes on from
    // the newline, so the same text inside a message is not taken for a new one.
    while ((at = body.find("data: ", at)) != std::string::npos) {
        // If the last line has no newline, end is npos: substr then takes the rest of the body,
        // and the next search from npos finds nothing and ends the loop.
        const auto end = body.find('\n', at);
        out.push_back(Raw::parse(body.substr(at + 6, end - at - 6)));
        at = end;
    }
    return out;
}

constexpr const char* call_whoami = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"whoami"}})";

// The id is a Raw so that calls can carry a number or a string; both are legal in JSON-RPC and the
// answer has to bring back the same kind.
std::string call(const Raw& id, std::string_view tool) {
    return base::json::write_compact(
        Raw{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}}}});
}

// A reply that waits on the server, or status 0 once a bound well past any
// answer's has gone by.
RawReply within(const std::shared_future<RawReply>& reply) {
    // Twice as long as eventually() waits. Giving up leaves the exchange running, and the Endpoint
    // waits for it once its server is down. If the exchange threw, get() throws the same exception
    // here.
    if (reply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    return reply.get();
}

// The error response of a request whose session ended before answering it.
Raw ended_answer(const Raw& id) {
    // Compared as a whole object, so an extra member, another code or an id turned from number to
    // string fails the test.
    return Raw{{"jsonrpc", "2.0"},
               {"id", id},
               {"error", {{"code", -32000}, {"message", "Session ended: the request was cancelled"}}}};
}

// What a POST's reply carries in either form: the messages of its event
// stream, or its one JSON body.
std::vector<Raw> messages(const RawReply& reply) {
    // A reply with no content, such as a 202 with an empty body, takes the second way and gives an
    // empty list.
    if (reply.header("Content-Type") == "application/json") return {Raw::parse(reply.body)};
    return events(reply.body);
}

// Follows one session through initialize, a listing and a call. Each POST is answered by an event
// stream of its own that carries one message and ends, so a plain exchange can read it to the end.
TEST(StreamableHttp, SessionRunsOverEventStreamsWithTheCallersRequestParts) {
    Endpoint endpoint;
    const auto init = endpoint.post(Endpoint::initialize_body, "X-Caller: alice\r\n");
    ASSERT_EQ(init.status, 200u);
    EXPECT_EQ(init.header("Content-Type"), "text/event-stream");
    const std::string id = init.header("Mcp-Session-Id");
    EXPECT_EQ(id.size(), 32u);
    const auto answer = events(init.body);
    // Stops the test before answer[0] is read from an empty list. Where a test uses at(0) instead,
    // an empty list throws and fails that test.
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0]["id"], 1);
    EXPECT_EQ(answer[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(answer[0]["result"]["serverInfo"]["name"], "test");

    const auto listed = endpoint.post(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})",
                                      Endpoint::session(id, "alice"));
    ASSERT_EQ(listed.status, 200u);
    EXPECT_EQ(events(listed.body).at(0)["result"]["tools"][0]["name"], "whoami");

    const auto called = endpoint.post(call_whoami, Endpoint::session(id, "alice"));
    ASSERT_EQ(called.status, 200u) << called.body;
    const auto result = events(called.body).at(0);
    EXPECT_EQ(result["id"], 7);
    EXPECT_EQ(result["result"]["content"][0]["text"], "alice");

    // A second client gets a server object of its own.
    endpoint.open_session("bob");
    // One server for alice and one for bob; the listing and the call in between reused alice's.
    EXPECT_EQ(endpoint.servers_made, 2);
    EXPECT_EQ(endpoint.sessions->size(), 2u);
}

// The same exchange with json_response set: the body is then the message itself, with no event
// framing, and is parsed directly. The session id still comes in the header.
TEST(StreamableHttp, JsonRepliesWhenConfigured) {
    auto config = test_config();
    config.json_response = true;
    Endpoint endpoint(std::move(config));
    const auto init = endpoint.post(Endpoint::initialize_body, "X-Caller: alice\r\n");
    ASSERT_EQ(init.status, 200u);
    EXPECT_EQ(init.header("Content-Type"), "application/json");
    EXPECT_EQ(Raw::parse(init.body)["result"]["serverInfo"]["name"], "test");
    const auto called = endpoint.post(call_whoami, Endpoint::session(init.header("Mcp-Session-Id"), "alice"));
    EXPECT_EQ(Raw::parse(called.body)["result"]["content"][0]["text"], "alice");
}

TEST(StreamableHttp, RefusesRequestsItCannotServe) {
    Endpoint endpoint;
    // Three hundred characters, used to show that an overlong method name is judged like any other
    // unknown one when it comes with an id, and refused as a message when it comes without.
    const std::string long_method_call = R"({"jsonrpc":"2.0","id":7,"method":")" + std::string(300, 'm') + R"("})";
    const std::string id = endpoint.open_session("alice");
    const std::string json = "Content-Type: application/json\r\n";
    const std::string both = "Accept: application/json, text/event-stream\r\n";
    struct Case {
        const char* what;
        std::string method;
        std::string headers;
        std::string body;
        unsigned status;
        std::string text;  // start of the body
    };
    // One live session of alice's serves all the cases, so most rows differ from a good request in
    // one respect. An unknown session, another caller's and a request with no caller get the same
    // status and text, so the reply does not tell a stranger that the id exists.
    const std::vector<Case> cases = {
        {"no session id", "POST", json + both + "X-Caller: alice\r\n", call_whoami, 400,
         "Bad Request: Mcp-Session-Id header is required"},
        {"unknown session", "POST", json + both + Endpoint::session("0123", "alice"), call_whoami, 404,
         "Not Found: Session not found"},
        {"another caller's session", "POST", json + both + Endpoint::session(id, "mallory"), call_whoami, 404,
         "Not Found: Session not found"},
        {"no caller on a bound session", "POST", json + both + "Mcp-Session-Id: " + id + "\r\n", call_whoami, 404,
         "Not Found: Session not found"},
        {"another caller's stream", "GET", "Accept: text/event-stream\r\n" + Endpoint::session(id, "mallory"), "", 404,
         "Not Found: Session not found"},
        {"another caller's delete", "DELETE", Endpoint::session(id, "mallory"), "", 404, "Not Found: Session not found"},
        {"unknown protocol version", "POST",
         json + both + "Mcp-Session-Id: " + id + "\r\nX-Caller: alice\r\nMCP-Protocol-Version: 1999-01-01\r\n",
         call_whoami, 400, "Bad Request: Unsupported protocol version: 1999-01-01"},
        {"accepts only JSON", "POST", json + "Accept: application/json\r\n" + Endpoint::session(id, "alice"),
         call_whoami, 406, "Not Acceptable: Client must accept both application/json and text/event-stream"},
        {"stream not acceptable", "GET", "Accept: application/json\r\n" + Endpoint::session(id, "alice"), "", 406,
         "Not Acceptable: Client must accept text/event-stream"},
        {"form body", "POST", "Content-Type: text/plain\r\n" + both + Endpoint::session(id, "alice"), call_whoami, 415,
         "Unsupported Media Type: Content-Type must be application/json"},
        {"broken JSON", "POST", json + both + Endpoint::session(id, "alice"), "{", 400, R"({"jsonrpc":"2.0")"},
        {"other method", "PUT", Endpoint::session(id, "alice"), "", 405, "Method Not Allowed"},
        // A method longer than any is not found, as any unknown method: the call's error, not the transport's.
        {"a request of a method longer than any", "POST", json + both + Endpoint::session(id, "alice"), long_method_call,
         200, R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found"}})"},
        {"a method longer than any without a session", "POST", json + both + "X-Caller: alice\r\n", long_method_call,
         400, "Bad Request: Mcp-Session-Id header is required"},
        {"a notification of a method longer than any", "POST", json + both + Endpoint::session(id, "alice"),
         R"({"jsonrpc":"2.0","method":")" + std::string(300, 'm') + R"("})", 400,
         "Bad Request: not a valid JSON-RPC message"},
        {"an object that is no message", "POST", json + both + Endpoint::session(id, "alice"), "{}", 400,
         R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600)"},
    };
    for (const auto& c : cases) {
        // Goes round post(), whose fixed headers would hide the cases about Accept and
        // Content-Type.
        const auto reply = raw_exchange(endpoint.port(), support::raw_request(c.method, "/mcp", c.headers, c.body));
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // Only the start is compared, so the JSON errors need not be spelled out to their last
        // word.
        EXPECT_TRUE(reply.body.starts_with(c.text)) << c.what << ": " << reply.body;
    }
    // The refusals left the session as it was.
    const auto called = endpoint.post(call_whoami, Endpoint::session(id, "alice"));
    EXPECT_EQ(events(called.body).at(0)["result"]["content"][0]["text"], "alice");
}

// The stream is opened first so that the DELETE has something to cut. The end is looked for as
// "0\r\n\r\n", the empty chunk that closes a chunked HTTP body: with it the reply was finished
// properly, and without it the connection was merely dropped.
TEST(StreamableHttp, DeleteEndsTheSessionAndItsEventStream) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session("alice");
    auto stream = endpoint.event_stream(id, "alice");
    ASSERT_EQ(stream.status(), 200u);
    EXPECT_NE(stream.head().find("text/event-stream"), std::string::npos);

    const auto deleted = raw_exchange(endpoint.port(), support::raw_request("DELETE", "/mcp", Endpoint::session(id, "alice")));
    EXPECT_EQ(deleted.status, 200u);
    // The stream's last chunk, then the end of the connection.
    EXPECT_NE(stream.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // The DELETE has been answered and the stream has ended, so the table is read directly,
    // without polling.
    EXPECT_EQ(endpoint.sessions->size(), 0u);
    EXPECT_EQ(endpoint.post(call_whoami, Endpoint::session(id, "alice")).status, 404u);
}

TEST(StreamableHttp, ShutdownClosesOpenEventStreams) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session("alice");
    auto stream = endpoint.event_stream(id, "alice");
    ASSERT_EQ(stream.status(), 200u);
    // Started on the runtime and not waited for yet, so that this thread can read the stream to
    // its end while the shutdown is under way.
    auto done = asio::co_spawn(endpoint.runtime.executor(), endpoint.server->shutdown(std::chrono::seconds(30)),
                               asio::use_future);
    EXPECT_NE(stream.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // Waits for the shutdown to finish, and throws here if it failed.
    done.get();
}

// A host of `bytes` octets in labels of "xn--a", which the URL parser
// would hand whole to its IDNA mapping.
std::string many_labels(std::size_t bytes) {
    // Adds whole labels until the size is reached, then cuts the surplus from the front. For 254
    // the text grows from 5 in steps of 6 to 257, and dropping 3 leaves 254, one more than the 253
    // characters DNS allows. Each label is short, so just the total length is over the limit.
    std::string host = "xn--a";
    while (host.size() < bytes) host += ".xn--a";
    return host.substr(host.size() - bytes);
}

TEST(StreamableHttp, GuardsHostAndOrigin) {
    Endpoint endpoint;
    struct Case {
        std::string headers;  // Host and Origin lines
        unsigned status;
        std::string text;
    };
    // A GET without a session passes both guards and stops at the session check.
    const std::string passed = "Bad Request: Mcp-Session-Id header is required";
    // A request that passes both guards also ends in 400, for want of a session, so the status
    // alone does not tell it from a refused one; the text does. The label of 64 letters is one
    // over the 63 that DNS allows.
    const std::vector<Case> cases = {
        {"Host: localhost\r\n", 400, passed},
        {"Host: LOCALHOST:9999\r\n", 400, passed},
        {"Host: [::1]:8080\r\n", 400, passed},
        {"Host: mcp.example.com:8443\r\n", 400, passed},
        {"Host: mcp.example.com\r\n", 403, "Forbidden: Host header is not allowed"},
        {"Host: mcp.example.com:9443\r\n", 403, "Forbidden: Host header is not allowed"},
        {"Host: 10.0.0.7:8080\r\n", 403, "Forbidden: Host header is not allowed"},
        // Without Host, or with one that names no host, an HTTP/1.1 request
        // is refused before it is routed.
        {"", 400, ""},
        {"Host: caf\xc3\xa9.example\r\n", 400, ""},
        {"Host: exa/mple\r\n", 400, ""},
        {"Host: localhost\r\nOrigin: https://mcp.example.com:8443\r\n", 400, passed},
        {"Host: localhost\r\nOrigin: HTTPS://MCP.example.com:8443\r\n", 400, passed},
        {"Host: localhost\r\nOrigin: https://evil.example\r\n", 403, "Forbidden: Origin header is not allowed"},
        {"Host: localhost\r\nOrigin: http://mcp.example.com:8443\r\n", 403, "Forbidden: Origin header is not allowed"},
        {"Host: localhost\r\nOrigin: null\r\n", 400, "Bad Request: Invalid Origin header"},
        {"Host: localhost\r\nOrigin: https://caf\xc3\xa9.example\r\n", 400, "Bad Request: Invalid Origin header encoding"},
        // A host longer than DNS allows is no allowed origin, whatever it maps to.
        {"Host: localhost\r\nOrigin: https://" + std::string(64, 'a') + ".example\r\n", 403,
         "Forbidden: Origin header is not allowed"},
        {"Host: localhost\r\nOrigin: https://" + many_labels(254) + "\r\n", 403, "Forbidden: Origin header is not allowed"},
    };
    for (const auto& c : cases) {
        // Written out by hand so that each case has full say over its Host line, including having
        // none or a malformed one.
        const std::string request =
            "GET /mcp HTTP/1.1\r\n" + c.headers + "Accept: text/event-stream\r\nConnection: close\r\n\r\n";
        const auto reply = raw_exchange(endpoint.port(), request);
        EXPECT_EQ(reply.status, c.status) << c.headers;
        // The whole body is compared here, so an empty text means that the reply must have no
        // body.
        EXPECT_EQ(reply.body, c.text) << c.headers;
        if (c.status == 403) {
            EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
}

// Polls until `done` holds, for at most a few seconds.
template <class Done>
bool eventually(Done done) {
    // Uses the steady clock, so a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        // Checked after the condition, which is therefore tried at least once. The condition runs
        // again and again, so it must not disturb what it watches; a ping, for one, would keep an
        // idle session alive.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(StreamableHttp, ASessionUnusedForItsIdleTimeEndsUnlessAStreamIsOpen) {
    // An idle time of 300 ms for both sessions: the open stream is the one thing that sets bob's
    // apart.
    Endpoint endpoint(test_config(), {.idle = std::chrono::milliseconds(300)});
    const std::string idle = endpoint.open_session("alice");
    const std::string watched = endpoint.open_session("bob");
    auto stream = endpoint.event_stream(watched, "bob");
    ASSERT_EQ(stream.status(), 200u);

    // Asking would use it: only the table is watched.
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->find(idle) == nullptr; }));
    // Asking over HTTP is harmless now, since the session has already left the table.
    EXPECT_EQ(endpoint.post(call_whoami, Endpoint::session(idle, "alice")).body, "Not Found: Session not found");
    // Longer than the idle time, so without its stream bob's session would have been gone by the
    // ping that follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(endpoint.answers(watched, "bob"));
    EXPECT_EQ(endpoint.sessions->size(), 1u);
}

// With a bound of 3, alice opens first, second and third, and the ping of the first leaves the
// order second, third, first. Her fourth session therefore costs her the second. Bob's counts
// against his own bound and is not touched.
TEST(StreamableHttp, AnOwnerPastTheBoundLosesTheLeastRecentlyUsedSession) {
    Endpoint endpoint(test_config(), {.per_owner = 3});
    const std::string first = endpoint.open_session("alice");
    const std::string second = endpoint.open_session("alice");
    const std::string third = endpoint.open_session("alice");
    const std::string others = endpoint.open_session("bob");
    ASSERT_TRUE(endpoint.answers(first, "alice"));  // now the second is the least recently used

    const std::string fourth = endpoint.open_session("alice");
    EXPECT_FALSE(endpoint.answers(second, "alice"));
    for (const auto& id : {first, third, fourth}) EXPECT_TRUE(endpoint.answers(id, "alice")) << id;
    EXPECT_TRUE(endpoint.answers(others, "bob"));
    // Three of alice's and one of bob's.
    EXPECT_EQ(endpoint.sessions->size(), 4u);

    // An owner cut off loses every session, the others keep theirs.
    EXPECT_EQ(endpoint.sessions->remove_owner("alice"), 3u);
    EXPECT_FALSE(endpoint.answers(first, "alice"));
    EXPECT_TRUE(endpoint.answers(others, "bob"));
}

TEST(StreamableHttp, AnOpenStreamKeepsAliveAndEndsWhenItsCheckSaysNo) {
    // Shared by pointer because the checks run on the server's threads and keep their own
    // reference; atomic because the test changes it while they read it.
    auto valid = std::make_shared<std::atomic<bool>>(true);
    auto config = test_config();
    // Both periods are short so that the test need not wait long, and the keep-alive is seen
    // before the check turns the stream down.
    config.keep_alive = std::chrono::milliseconds(100);
    config.stream_check_every = std::chrono::milliseconds(50);
    // Called with the stream's request and gives back the check to be repeated for it. The inner
    // lambda is a coroutine whose capture lives in the closure and not in the coroutine frame, so
    // the closure has to be kept for as long as a check is running.
    config.stream_check = [valid](const Request&) -> mcp::http::StreamCheck {
        return [valid]() -> asio::awaitable<bool> { co_return valid->load(); };
    };
    Endpoint endpoint(std::move(config));
    const std::string id = endpoint.open_session("alice");
    auto stream = endpoint.event_stream(id, "alice");
    ASSERT_EQ(stream.status(), 200u);
    // A line that begins with a colon is a comment in an event stream: clients skip it, so it can
    // keep a quiet connection alive without looking like a message.
    EXPECT_TRUE(stream.read_until(": keep-alive\n\n"));

    *valid = false;
    EXPECT_NE(stream.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // The session outlives its stream.
    EXPECT_TRUE(endpoint.answers(id, "alice"));
}

// Drives HttpSession directly, without a server, to fix the order of deliver() and end() that a
// race over HTTP leaves to chance. Nothing reads the session's messages, so a delivered one stays
// queued until the end.
TEST(HttpSession, AMessageItCanNoLongerHandOnIsAnsweredWithTheEnd) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    struct Case {
        const char* what;
        bool queued;  // delivered before end(), and never read; else after it
        std::string message;
        // Empty for a notification: its callback is still called once, but with no text, since a
        // notification has no id to answer.
        std::optional<Raw> answer;
    };
    const std::vector<Case> cases = {
        {"a request queued", true, call(5, "whoami"), ended_answer(5)},
        {"a request after the end", false, call("s-1", "whoami"), ended_answer("s-1")},
        {"a notification queued", true, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"a notification after the end", false, R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto session = std::make_shared<mcp::http::HttpSession>(std::nullopt, runtime.executor());
        // Keeps one entry per callback, with or without text, so that its size shows a message
        // answered twice or not at all.
        std::vector<std::optional<std::string>> answers;
        const auto deliver = [&] {
            session->deliver(mcp::Incoming{mcp::jsonrpc::parse(c.message), {},
                                           [&answers](std::optional<std::string> text) { answers.push_back(text); }});
        };
        if (c.queued) deliver();
        // Holds in both kinds of case: a queued message must not be answered before the end, and
        // the other kind has not been delivered yet.
        EXPECT_TRUE(answers.empty()) << c.what;
        session->end();
        if (!c.queued) deliver();
        // Read without waiting, so the callback has to run inside end() for a queued message and
        // inside deliver() for a late one.
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].has_value(), c.answer.has_value()) << c.what;
        if (answers[0] && c.answer) {
            EXPECT_EQ(Raw::parse(*answers[0]), *c.answer) << c.what;
        }
        EXPECT_TRUE(session->closed()) << c.what;
    }
}

TEST(StreamableHttp, ACallInFlightWhenItsSessionEndsIsAnsweredWithTheEnd) {
    struct Case {
        const char* what;
        bool json;
        // Ends alice's session in one particular way; it gets the id for the ways that need to
        // name the session.
        std::function<void(Endpoint&, const std::string& id)> end;
    };
    // The ways a session can end under a running call, some with event streams and some with JSON
    // replies. Those that go through the session manager send no request, so they show that the
    // answer does not depend on a DELETE.
    const std::vector<Case> cases = {
        {"deleted", false, [](Endpoint& e, const std::string& id) { EXPECT_EQ(e.remove(id, "alice").status, 200u); }},
        {"deleted, JSON replies", true,
         [](Endpoint& e, const std::string& id) { EXPECT_EQ(e.remove(id, "alice").status, 200u); }},
        {"its owner cut off", false, [](Endpoint& e, const std::string&) { e.sessions->remove_owner("alice"); }},
        {"evicted by its owner's next session", false,
         [](Endpoint& e, const std::string&) { e.open_session("alice"); }},
        {"every session closed", true, [](Endpoint& e, const std::string&) { e.sessions->close_all(); }},
    };
    for (const auto& c : cases) {
        auto config = test_config();
        config.json_response = c.json;
        // The bound of 1 makes the eviction case work: alice's next session pushes out the one
        // with the call. The other cases open no second session and are not affected.
        Endpoint endpoint(std::move(config), {.per_owner = 1});
        const std::string id = endpoint.open_session("alice");
        auto reply = endpoint.post_later(call(7, "hold"), Endpoint::session(id, "alice"));
        // The session may be ended only once the tool is running. Ended sooner, the POST could
        // find no session and get 404, which is a different case.
        ASSERT_TRUE(eventually([&] { return endpoint.held.entered == 1; })) << c.what;
        c.end(endpoint, id);
        const auto answered = within(reply);
        ASSERT_EQ(answered.status, 200u) << c.what << ": " << answered.body;
        // Exactly one message: the tool's own result, which "hold" still returns when it is
        // cancelled, must not follow the error.
        EXPECT_EQ(messages(answered), std::vector<Raw>{ended_answer(7)}) << c.what << ": " << answered.body;
        EXPECT_EQ(endpoint.post(call_whoami, Endpoint::session(id, "alice")).status, 404u) << c.what;
    }
}

TEST(StreamableHttp, ACallTheClientCancelledGetsNoAnswerEvenWhenItsSessionEndsFirst) {
    struct Case {
        const char* what;
        const char* tool;
        bool json;
        bool end_session;  // deleted while the call, deaf to the cancel, still runs
    };
    // "hold" ends on the cancel itself, so the first two rows see a call that stops at once.
    // "stubborn" ignores the cancel, so in the last two the session ends while a cancelled call is
    // still running, and its end must not produce the error answer that an uncancelled call would
    // get.
    const std::vector<Case> cases = {
        {"cancelled", "hold", false, false},
        {"cancelled, JSON replies", "hold", true, false},
        {"cancelled, then its session deleted", "stubborn", false, true},
        {"cancelled, then its session deleted, JSON replies", "stubborn", true, true},
    };
    for (const auto& c : cases) {
        auto config = test_config();
        config.json_response = c.json;
        Endpoint endpoint(std::move(config));
        const std::string id = endpoint.open_session("alice");
        auto reply = endpoint.post_later(call(7, c.tool), Endpoint::session(id, "alice"));
        ASSERT_TRUE(eventually([&] { return endpoint.held.entered == 1; })) << c.what;
        // The requestId has to be the id of the waiting call, 7, and the notification has to come
        // through the same session. It gets 202 for itself, which says nothing yet about the call.
        const auto cancelled = endpoint.post(
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
            Endpoint::session(id, "alice"));
        EXPECT_EQ(cancelled.status, 202u) << c.what;
        if (c.end_session) {
            EXPECT_EQ(endpoint.remove(id, "alice").status, 200u) << c.what;
            // Told only now, the call ends after its session.
            endpoint.held.release.push(1);
        }
        const auto answered = within(reply);
        // With JSON replies there is no message to send, so the POST ends as 202 without a body.
        // In the other form the reply is an event stream with status 200 that ends with no event
        // in it.
        ASSERT_EQ(answered.status, c.json ? 202u : 200u) << c.what << ": " << answered.body;
        EXPECT_EQ(answered.body, "") << c.what;
    }
}

// Leaves the order of calls and DELETE to the threads and accepts the three outcomes that are
// legal: 404 if the session had gone, the end-of-session error if it went during the call, or the
// tool's result. What fails is a call with no answer, two answers or the wrong id.
TEST(StreamableHttp, CallsRacingTheDeleteOfTheirSessionAreEachAnswered) {
    // Fifty calls at once, as ten clients of one owner would send them.
    Endpoint endpoint(test_config(), {.calls_per_owner = 64});
    std::vector<std::string> ids;
    for (int i = 0; i < 10; ++i) ids.push_back(endpoint.open_session("alice"));
    // Five calls and the DELETE of their session, sent at once.
    std::vector<std::pair<int, std::shared_future<RawReply>>> calls;
    std::vector<std::shared_future<RawReply>> deletes;
    for (int s = 0; s < 10; ++s) {
        for (int i = 0; i < 5; ++i) {
            // Unique over all sessions, for example 34 for call 4 of session 3, so an answer that
            // reached the wrong request shows by its id.
            const int call_id = 10 * s + i;
            calls.emplace_back(call_id, endpoint.post_later(call(call_id, "nap"), Endpoint::session(ids[s], "alice")));
        }
        deletes.push_back(endpoint.later([&endpoint, id = ids[s]] { return endpoint.remove(id, "alice"); }));
    }
    int ended = 0;
    for (const auto& [call_id, reply] : calls) {
        // Each wait has its own bound, so a lost answer fails with status 0 instead of stopping
        // the test for good.
        const auto answered = within(reply);
        if (answered.status == 404u) {
            EXPECT_EQ(answered.body, "Not Found: Session not found");  // the DELETE came first
            continue;
        }
        ASSERT_EQ(answered.status, 200u) << call_id << ": " << answered.body;
        const auto got = events(answered.body);
        ASSERT_EQ(got.size(), 1u) << call_id << ": " << answered.body;
        if (got[0] == ended_answer(call_id)) {
            ++ended;
        } else {
            // The call finished before its session ended, so it must carry its own id and the
            // caller's name.
            EXPECT_EQ(got[0]["id"], call_id);
            EXPECT_EQ(got[0]["result"]["content"][0]["text"], "alice") << got[0];
        }
    }
    for (const auto& removed : deletes) EXPECT_EQ(within(removed).status, 200u);
    EXPECT_EQ(endpoint.sessions->size(), 0u);
    // Guards the test itself: "nap" takes 300 ms so that calls are still running when the DELETE
    // arrives, and if none were, the checks above would have shown nothing about the race.
    EXPECT_GT(ended, 0) << "no call raced the DELETE of its session";
}

// A request sent on a connection of its own that the client closes, unread,
// when told.
class Dropped {
public:
    // Connects and writes with blocking calls, so the whole request has been handed to the system
    // when the constructor returns. That does not mean the server has read it; tests wait for the
    // tool to start.
    Dropped(std::uint16_t port, const std::string& request) {
        socket_.connect({asio::ip::make_address("127.0.0.1"), port});
        asio::write(socket_, asio::buffer(request));
    }
    // Closes without reading the reply, which the server sees as its client going away.
    void drop() { socket_.close(); }

private:
    // Declared before the socket, which is built on it and must be destroyed first. It is never
    // run, since blocking calls do not need that.
    asio::io_context io_;
    asio::ip::tcp::socket socket_{io_};
};

// The same headers as Endpoint::post, but returned as text, for requests whose connection the test
// wants to hold itself.
std::string post_request(const std::string& body, const std::string& headers) {
    return support::raw_request("POST", "/mcp",
                                "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" +
                                    headers,
                                body);
}

Raw busy_answer(const Raw& id, std::string message) {
    return Raw{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32003}, {"message", std::move(message)}}}};
}

// The number is part of the text, so it fits endpoints whose calls_per_owner is 2.
constexpr const char* owner_busy =
    "Too Many Requests: this account already has 2 requests in flight; send it again once one is answered";
// Expected in two places: as the message of a JSON-RPC error when a call is refused, and as the
// whole plain body when an event stream is.
constexpr const char* service_busy =
    "Service Unavailable: every connection kept for calls and event streams is in use; try again shortly";

// The bound belongs to the owner and not to a session: one waiting call in each of alice's two
// sessions fills it. post() returns only with a reply, so the refusals below also show that
// nothing is queued behind the waiting calls.
TEST(StreamableHttp, RequestsPastTheirOwnersBoundAreRefusedAtOnceWhileOthersAreAnswered) {
    Endpoint endpoint(test_config(), {.calls_per_owner = 2});
    const std::string alice = endpoint.open_session("alice");
    const std::string again = endpoint.open_session("alice");
    const std::string bob = endpoint.open_session("bob");
    // At the bound, over two sessions: both run.
    auto first = endpoint.post_later(call(1, "park"), Endpoint::session(alice, "alice"));
    auto second = endpoint.post_later(call(2, "park"), Endpoint::session(again, "alice"));
    // Both calls must hold their places before the next one is sent; otherwise a call meant to be
    // refused could take a free place.
    ASSERT_TRUE(eventually([&] { return endpoint.held.parked == 2; }));
    EXPECT_EQ(endpoint.sessions->held(), 2u);

    struct Case {
        const char* what;
        std::string body;
        std::string session;
        Raw id;
    };
    // Any request with an id counts, a ping as much as a tool call, and in either session. The ids
    // are numbers and a string because the refusal has to bring them back unchanged.
    const std::vector<Case> past = {
        {"a call", call(3, "whoami"), alice, 3},
        {"a call of its other session", call("x", "whoami"), again, "x"},
        {"a ping", R"({"jsonrpc":"2.0","id":4,"method":"ping"})", alice, 4},
    };
    for (const auto& c : past) {
        const auto refused = endpoint.post(c.body, Endpoint::session(c.session, "alice"));
        EXPECT_EQ(refused.status, 429u) << c.what;
        EXPECT_EQ(refused.header("Retry-After"), "1") << c.what;
        EXPECT_EQ(refused.header("Content-Type"), "application/json") << c.what;
        EXPECT_EQ(Raw::parse(refused.body), busy_answer(c.id, owner_busy)) << c.what << ": " << refused.body;
    }
    // Another owner's calls, and the owner's notifications, go on as ever.
    EXPECT_EQ(events(endpoint.post(call(5, "whoami"), Endpoint::session(bob, "bob")).body).at(0)["result"]["content"][0]["text"],
              "bob");
    // A notification has no answer to wait for and so takes no place: it is accepted at the bound,
    // and the count after it is still 2.
    EXPECT_EQ(endpoint.post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", Endpoint::session(alice, "alice"))
                  .status,
              202u);
    EXPECT_EQ(endpoint.sessions->held(), 2u);

    // Once they are answered, the owner's next call runs.
    endpoint.held.unpark = true;
    for (const auto& reply : {first, second}) EXPECT_EQ(events(within(reply).body).size(), 1u);
    // Polled, because a client can have read its answer a moment before the server gives the place
    // back.
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 0; }));
    EXPECT_EQ(events(endpoint.post(call(6, "whoami"), Endpoint::session(alice, "alice")).body).at(0)["id"], 6);
}

TEST(StreamableHttp, ACallGivesItsPlaceBackHoweverItEnds) {
    struct Case {
        const char* what;
        std::function<void(Endpoint&, const std::string& id, Dropped& sent)> end;
        /// The owner's sessions are gone after it.
        bool session_gone;
    };
    // Each row ends the one waiting call differently, and the place must come back in all of them.
    // A way that forgot to return it would leave alice refused for good, as her bound here is a
    // single call.
    const std::vector<Case> cases = {
        {"answered", [](Endpoint& e, const std::string&, Dropped&) { e.held.release.push(1); }, false},
        {"cancelled by its client",
         [](Endpoint& e, const std::string& id, Dropped&) {
             EXPECT_EQ(e.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
                              Endpoint::session(id, "alice"))
                           .status,
                       202u);
         },
         false},
        {"its client gone", [](Endpoint&, const std::string&, Dropped& sent) { sent.drop(); }, false},
        {"its session deleted",
         [](Endpoint& e, const std::string& id, Dropped&) { EXPECT_EQ(e.remove(id, "alice").status, 200u); }, true},
        {"its session evicted by the owner's next", [](Endpoint& e, const std::string&, Dropped&) { e.open_session("alice"); },
         true},
        {"its owner cut off", [](Endpoint& e, const std::string&, Dropped&) { e.sessions->remove_owner("alice"); }, true},
        {"every session closed, as at shutdown", [](Endpoint& e, const std::string&, Dropped&) { e.sessions->close_all(); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two bounds of 1 with separate jobs: per_owner makes opening another session evict the
        // first, and calls_per_owner makes one waiting call use up all the places.
        Endpoint endpoint(test_config(), {.per_owner = 1, .calls_per_owner = 1});
        const std::string id = endpoint.open_session("alice");
        // Sent through Dropped and not post_later, so that the row about a vanished client can
        // close the connection. No row reads the reply.
        Dropped sent(endpoint.port(), post_request(call(7, "hold"), Endpoint::session(id, "alice")));
        ASSERT_TRUE(eventually([&] { return endpoint.held.entered == 1; }));
        // Shows that the place really is taken; without this the later success would prove
        // nothing.
        EXPECT_EQ(endpoint.post(call(8, "whoami"), Endpoint::session(id, "alice")).status, 429u);
        c.end(endpoint, id, sent);
        EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 0; }));
        // Where the session was ended a new one is needed for the last call; otherwise the old one
        // must still work.
        const std::string next = c.session_gone ? endpoint.open_session("alice") : id;
        const auto answered = endpoint.post(call(9, "whoami"), Endpoint::session(next, "alice"));
        EXPECT_EQ(answered.status, 200u) << answered.body;
    }
}

TEST(StreamableHttp, ACallWhoseClientHasGoneIsCancelled) {
    Endpoint endpoint;
    const std::string id = endpoint.open_session("alice");
    Dropped sent(endpoint.port(), post_request(call(7, "hold"), Endpoint::session(id, "alice")));
    ASSERT_TRUE(eventually([&] { return endpoint.held.entered == 1; }));
    sent.drop();
    // "hold" counts a cancel when its wait ends without a value. Nothing is ever pushed here, so
    // the closed connection alone must have brought it about.
    EXPECT_TRUE(eventually([&] { return endpoint.held.cancelled == 1; }));
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 0; }));
    // The session goes on.
    EXPECT_TRUE(endpoint.answers(id, "alice"));
}

// Alice's third stream passes her bound of 2 and ends her first. Bob's stream, open all the while,
// counts for him and stays.
TEST(StreamableHttp, AnOwnerPastItsStreamBoundLosesItsOldestStream) {
    Endpoint endpoint(test_config(), {.streams_per_owner = 2});
    std::vector<std::string> alice;
    for (int i = 0; i < 3; ++i) alice.push_back(endpoint.open_session("alice"));
    const std::string bob = endpoint.open_session("bob");
    auto first = endpoint.event_stream(alice[0], "alice");
    auto second = endpoint.event_stream(alice[1], "alice");
    auto bobs = endpoint.event_stream(bob, "bob");
    for (auto* stream : {&first, &second, &bobs}) ASSERT_EQ(stream->status(), 200u);
    // Two streams of alice's and one of bob's: an open stream takes a held place just as a running
    // call does.
    EXPECT_EQ(endpoint.sessions->held(), 3u);

    auto third = endpoint.event_stream(alice[2], "alice");
    ASSERT_EQ(third.status(), 200u);
    EXPECT_NE(first.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // Polled, because the ended stream may give its place back shortly after the new one has taken
    // its own.
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 3u; }));
    // A session opening its stream again replaces its own, and no other.
    auto second_again = endpoint.event_stream(alice[1], "alice");
    ASSERT_EQ(second_again.status(), 200u);
    EXPECT_NE(second.read_to_end().find("0\r\n\r\n"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 3u; }));
    // The streams left still carry the sessions' messages: their sessions answer.
    for (const auto& id : alice) EXPECT_TRUE(endpoint.answers(id, "alice")) << id;
    EXPECT_TRUE(endpoint.answers(bob, "bob"));
    // Still the three streams: the pings gave back the places they took.
    EXPECT_EQ(endpoint.sessions->held(), 3u);
}

// The bound of 3 is for all owners together and is full with two streams of alice's and one of
// bob's. Room is made by ending a stream, never a call, and the owner with the most places gives
// it up first, so one busy owner cannot shut out the rest.
TEST(StreamableHttp, PastEveryonesBoundTheOldestStreamOfTheOwnerHoldingTheMostMakesRoom) {
    Endpoint endpoint(test_config(), {.held = 3});
    const std::string a1 = endpoint.open_session("alice");
    const std::string a2 = endpoint.open_session("alice");
    const std::string b1 = endpoint.open_session("bob");
    const std::string carol = endpoint.open_session("carol");
    const std::string dave = endpoint.open_session("dave");
    auto alice_first = endpoint.event_stream(a1, "alice");
    auto alice_second = endpoint.event_stream(a2, "alice");
    auto bobs = endpoint.event_stream(b1, "bob");
    for (auto* stream : {&alice_first, &alice_second, &bobs}) ASSERT_EQ(stream->status(), 200u);

    // A call: alice holds the most, and her oldest stream ends for it.
    auto parked = endpoint.post_later(call(1, "park"), Endpoint::session(carol, "carol"));
    // The call has reached its tool, so it was given a place and not refused, even though the
    // three were taken when it was sent.
    ASSERT_TRUE(eventually([&] { return endpoint.held.parked == 1; }));
    EXPECT_NE(alice_first.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // A stream: alice and bob hold one each; the older ends.
    auto daves = endpoint.event_stream(dave, "dave");
    ASSERT_EQ(daves.status(), 200u);
    EXPECT_NE(alice_second.read_to_end().find("0\r\n\r\n"), std::string::npos);
    // Bob's stream, carol's call and dave's stream. In the tie alice's second stream went because
    // it was opened before bob's.
    EXPECT_EQ(endpoint.sessions->held(), 3u);
    endpoint.held.unpark = true;
    // Carol's call was left to run throughout and is answered as usual.
    EXPECT_EQ(events(within(parked).body).at(0)["id"], 1);
}

// Both places are held by calls, and as calls are not ended to make room, nothing can give way.
TEST(StreamableHttp, WithEveryHeldPlaceACallTheNextCallAndStreamAreRefused) {
    Endpoint endpoint(test_config(), {.held = 2});
    const std::string alice = endpoint.open_session("alice");
    const std::string bob = endpoint.open_session("bob");
    auto first = endpoint.post_later(call(1, "park"), Endpoint::session(alice, "alice"));
    auto second = endpoint.post_later(call(2, "park"), Endpoint::session(alice, "alice"));
    ASSERT_TRUE(eventually([&] { return endpoint.held.parked == 2; }));

    const auto refused = endpoint.post(call(3, "whoami"), Endpoint::session(bob, "bob"));
    // Status 503 and not 429: bob has nothing in flight himself, and it is the bound shared by
    // everyone that is reached.
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.header("Retry-After"), "1");
    EXPECT_EQ(Raw::parse(refused.body), busy_answer(3, service_busy)) << refused.body;
    const auto no_stream = raw_exchange(endpoint.port(), support::raw_request("GET", "/mcp",
                                                                             "Accept: text/event-stream\r\n" +
                                                                                 Endpoint::session(bob, "bob")));
    EXPECT_EQ(no_stream.status, 503u);
    // A GET has no JSON-RPC id to answer to, so the refusal is the bare text and not an error
    // object.
    EXPECT_EQ(no_stream.body, service_busy);
    endpoint.held.unpark = true;
    for (const auto& reply : {first, second}) EXPECT_EQ(events(within(reply).body).size(), 1u);
    EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 0; }));
    EXPECT_TRUE(endpoint.answers(bob, "bob"));
}

TEST(StreamableHttp, AStreamGivesItsPlaceBackHoweverItEnds) {
    struct Case {
        const char* what;
        // The stream is passed as an optional so that one way of ending it can be to destroy it,
        // which closes the client's connection.
        std::function<void(Endpoint&, const std::string& id, std::optional<support::RawStream>& stream)> end;
    };
    // Shared by all the rows and cleared by one of them, so it is set again at the start of each
    // round; otherwise the streams of later rows would be turned down from the start.
    auto valid = std::make_shared<std::atomic<bool>>(true);
    const std::vector<Case> cases = {
        {"its session deleted",
         [](Endpoint& e, const std::string& id, auto&) { EXPECT_EQ(e.remove(id, "alice").status, 200u); }},
        {"its client gone", [](Endpoint&, const std::string&, auto& stream) { stream.reset(); }},
        {"its token no longer valid", [valid](Endpoint&, const std::string&, auto&) { *valid = false; }},
        {"its owner cut off", [](Endpoint& e, const std::string&, auto&) { e.sessions->remove_owner("alice"); }},
        {"the server shut down",
         [](Endpoint& e, const std::string&, auto&) {
             asio::co_spawn(e.runtime.executor(), e.server->shutdown(std::chrono::seconds(30)), asio::use_future).get();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *valid = true;
        auto config = test_config();
        // Short, so that the row with the cleared flag ends its stream soon. The check runs in the
        // other rows too, where it keeps saying yes.
        config.stream_check_every = std::chrono::milliseconds(20);
        config.stream_check = [valid](const Request&) -> mcp::http::StreamCheck {
            return [valid]() -> asio::awaitable<bool> { co_return valid->load(); };
        };
        Endpoint endpoint(std::move(config));
        const std::string id = endpoint.open_session("alice");
        std::optional<support::RawStream> stream;
        stream.emplace(endpoint.port(), support::raw_request("GET", "/mcp",
                                                            "Accept: text/event-stream\r\n" +
                                                                Endpoint::session(id, "alice")));
        ASSERT_EQ(stream->status(), 200u);
        // Read without polling: a stream that has sent its status already holds its place. Without
        // this check the wait for 0 below could pass on a stream that was never counted.
        EXPECT_EQ(endpoint.sessions->held(), 1u);
        c.end(endpoint, id, stream);
        EXPECT_TRUE(eventually([&] { return endpoint.sessions->held() == 0; }));
    }
}

}  // namespace
