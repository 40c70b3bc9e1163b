// What a message's parse builds is held to the body budget, as its body is,
// until it is freed, and a large message is parsed and freed off the I/O
// threads however it ends: real HTTP on 127.0.0.1 against the
// streamable-HTTP transport.
#include "mcp/http/service.hpp"
#include "mcp/tools.hpp"
#include "net/runtime.hpp"
#include "net/server/layers.hpp"
#include "net/server/server.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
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
namespace budget {

constexpr std::size_t MiB = 1024 * 1024;

// A tool's record of arrays, read from a call's arguments.
struct Lists {
    std::vector<std::vector<std::int64_t>> a;
};
const base::json::RecordSpec& json_record(const Lists*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    static const auto spec = base::json::record<Lists>("Lists", {base::json::field<&Lists::a>("a", defaulted, always)});
    return spec;
}

// Two tools: "lists" reads its arguments into a record, as a tool does;
// "wait" reads nothing and waits until its call is cut short.
class Quiet final : public mcp::ServerHandler, public std::enable_shared_from_this<Quiet> {
public:
    explicit Quiet(std::atomic<std::size_t>& waiting) {
        router_.add(mcp::Tool{"lists", "Counts lists.", mcp::input_schema<Lists>()},
                    [](std::shared_ptr<const Quiet>, mcp::RequestContext,
                       mcp::MessageValue arguments) -> asio::awaitable<std::string> {
                        const Lists lists = co_await mcp::take_arguments<Lists>(std::move(arguments));
                        co_return std::to_string(lists.a.size());
                    });
        router_.add(mcp::Tool{"wait", "Waits.", mcp::input_schema<Lists>()},
                    [&waiting](std::shared_ptr<const Quiet>, mcp::RequestContext,
                               mcp::MessageValue) -> asio::awaitable<std::string> {
                        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
                        ++waiting;
                        co_await timer.async_wait(asio::use_awaitable);
                        co_return "";
                    });
    }
    mcp::ServerInfo get_info() const override { return {"test", "1.0", "", Raw{{"tools", Raw::object()}}}; }
    std::vector<mcp::Tool> list_tools() const override { return router_.list_all(); }
    std::optional<mcp::Tool> get_tool(std::string_view name) const override {
        const auto* route = router_.find(name);
        return route == nullptr ? std::nullopt : std::optional(route->tool);
    }
    asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params,
                                                   mcp::RequestContext context) const override {
        return router_.call(shared_from_this(), std::move(params), std::move(context));
    }

private:
    mcp::ToolRouter<Quiet> router_;
};

// The transport behind a stand-in for the bearer gate: a request that says
// X-Verified is a signed-in caller's, any other a stranger's.
class Endpoint {
private:
    // Before the runtime, whose last jobs write them as it stops.
    std::atomic<std::size_t> compute_jobs_ = 0;
    std::atomic<std::size_t> background_jobs_ = 0;
    mutable std::mutex threads_mutex_;
    std::set<std::thread::id> io_threads_;
    std::set<std::thread::id> pool_threads_;
    // Frees handed over while frees are held, run once they are let go.
    mutable std::mutex frees_mutex_;
    bool holding_frees_ = false;
    std::vector<std::move_only_function<void()>> held_frees_;

public:
    /// Calls to "wait" that are waiting, or were.
    std::atomic<std::size_t> waiting = 0;
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 1, .message_threads = 2}};
    // The parses, on a pool of their own, so they are counted apart.
    net::WorkPool parses{{.name = "parses", .threads = 2}};
    std::unique_ptr<net::server::Server> server;

    explicit Endpoint(std::size_t budget) {
        mcp::http::StreamableHttpConfig config;
        config.read_with = counted_compute();
        config.free_with = [this](std::move_only_function<void()> job) {
            {
                const std::lock_guard lock(frees_mutex_);
                if (holding_frees_) {
                    held_frees_.push_back(std::move(job));
                    return;
                }
            }
            free_on_pool(std::move(job));
        };
        mcp::http::StreamableHttpService service([this] { return std::make_shared<const Quiet>(waiting); },
                                                 std::make_shared<mcp::http::LocalSessionManager>(), config);
        net::server::Router router;
        router.nest("/mcp", service.handler());
        router.layer([this](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
            request.caller_verified = request.headers.first("X-Verified").has_value();
            note_io_thread();
            co_return co_await next(request);
        });
        router.layer(net::server::body_limit(64 * MiB));
        net::server::ServerOptions options{.max_body_memory = budget};
        options.messages = parses;
        server = std::make_unique<net::server::Server>(runtime.executor(), std::move(router), options);
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~Endpoint() {
        server.reset();
        parses.stop();
    }

    std::uint16_t port() const { return server->port(); }

    /// The parses and the reads of tools' records done.
    std::size_t compute_jobs() const { return parses.jobs_run() + compute_jobs_; }

    /// Frees handed over from now on wait until let go.
    void hold_frees() {
        const std::lock_guard lock(frees_mutex_);
        holding_frees_ = true;
    }
    std::size_t frees_held() const {
        const std::lock_guard lock(frees_mutex_);
        return held_frees_.size();
    }
    void let_frees_go() {
        std::vector<std::move_only_function<void()>> held;
        {
            const std::lock_guard lock(frees_mutex_);
            holding_frees_ = false;
            held.swap(held_frees_);
        }
        for (auto& job : held) free_on_pool(std::move(job));
    }

    // A free runs after the answer that posted it may have gone out.
    std::size_t background_jobs_at_least(std::size_t count) const {
        for (int tries = 0; background_jobs_ < count && tries < 1000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return background_jobs_;
    }

    bool pool_threads_are_not_io_threads() const {
        const std::lock_guard lock(threads_mutex_);
        return !pool_threads_.empty() && !io_threads_.empty() &&
               std::none_of(pool_threads_.begin(), pool_threads_.end(),
                            [&](std::thread::id id) { return io_threads_.contains(id); });
    }

private:
    // The messages pool, counting the frees it has finished: each job is
    // gone, with what it kept, before it counts.
    void free_on_pool(std::move_only_function<void()> job) {
        runtime.pools().messages.post([this, job = std::move(job)]() mutable {
            job();
            job = nullptr;
            note_pool_thread();
            ++background_jobs_;
        });
    }
    // The messages pool, counting the reads it has finished.
    std::function<asio::awaitable<void>(std::move_only_function<void()>)> counted_compute() {
        return [this](std::move_only_function<void()> job) -> asio::awaitable<void> {
            co_await runtime.pools().messages.run([this, job = std::move(job)]() mutable {
                job();
                note_pool_thread();
            });
            ++compute_jobs_;
        };
    }
    void note_io_thread() {
        const std::lock_guard lock(threads_mutex_);
        io_threads_.insert(std::this_thread::get_id());
    }
    void note_pool_thread() {
        const std::lock_guard lock(threads_mutex_);
        pool_threads_.insert(std::this_thread::get_id());
    }

public:
    static std::string head(std::size_t length, std::string_view session, bool verified) {
        return fmt::format("POST /mcp HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                           "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                           "Mcp-Session-Id: {}\r\nMCP-Protocol-Version: 2025-06-18\r\n{}Content-Length: {}\r\n\r\n",
                           session, verified ? "X-Verified: 1\r\n" : "", length);
    }

    RawReply post(const std::string& body, std::string_view session, bool verified) const {
        return raw_exchange(port(), head(body.size(), session, verified) + body);
    }

    /// As post, sent again while the budget is busy (503): what the message
    /// before held goes back once its free has run on the pool, which a busy
    /// machine may not have done by the time its answer came.
    RawReply post_once_room(const std::string& body, std::string_view session, bool verified) const {
        RawReply reply = post(body, session, verified);
        for (int tries = 0; reply.status == 503 && tries < 200; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply = post(body, session, verified);
        }
        return reply;
    }

    std::string open_session() const {
        const std::string initialize =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
            R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
        const auto reply = raw_exchange(port(), support::raw_request("POST", "/mcp",
                                                                     "Content-Type: application/json\r\n"
                                                                     "Accept: application/json, text/event-stream\r\n",
                                                                     initialize));
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return reply.header("Mcp-Session-Id");
    }
};

enum class Shape { one_string, empty_arrays, many_keys };

// A JSON value of about `bytes`, of `shape`.
std::string value_of(Shape shape, std::size_t bytes) {
    std::string value;
    switch (shape) {
    case Shape::one_string:
        value = '"' + std::string(bytes, 's') + '"';
        break;
    case Shape::empty_arrays:
        value = "[[]";
        while (value.size() < bytes) value += ",[]";
        value += ']';
        break;
    case Shape::many_keys:
        value = "{\"k0\":0";
        for (int i = 1; value.size() < bytes; ++i) value += fmt::format(",\"k{}\":0", i);
        value += '}';
        break;
    }
    return value;
}

// A ping of about `bytes` whose params hold one value of `shape`.
std::string ping(Shape shape, std::size_t bytes, int id = 7) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping","params":{{"a":{}}}}})", id, value_of(shape, bytes));
}

bool answered_ping(const RawReply& reply, int id = 7) {
    return reply.status == 200 && reply.body.find(fmt::format(R"("id":{},"result":{{}})", id)) != std::string::npos;
}

TEST(StreamableHttpBudget, WhatAMessageBuildsIsHeldToTheBudgetAsItsBodyIs) {
    // 16 MiB in all, of which strangers hold 4.
    Endpoint endpoint(16 * MiB);
    const std::string session = endpoint.open_session();
    const struct Case {
        const char* name;
        Shape shape;
        std::size_t bytes;
        bool verified;
        unsigned status;
    } cases[] = {
        {"a stranger's string of 1 MiB", Shape::one_string, MiB, false, 200},
        {"a stranger's 64 KiB of arrays", Shape::empty_arrays, 64 * 1024, false, 200},
        // Its body fits the share; what it builds does not.
        {"a stranger's string of 3 MiB", Shape::one_string, 3 * MiB, false, 413},
        {"a stranger's 1 MiB of arrays", Shape::empty_arrays, MiB, false, 413},
        {"a signed-in string of 3 MiB", Shape::one_string, 3 * MiB, true, 200},
        {"a signed-in string of 7 MiB", Shape::one_string, 7 * MiB, true, 200},
        {"signed-in 256 KiB of arrays", Shape::empty_arrays, 256 * 1024, true, 200},
        {"signed-in 1 MiB of arrays", Shape::empty_arrays, MiB, true, 413},
        {"signed-in 4 MiB of arrays", Shape::empty_arrays, 4 * MiB, true, 413},
        {"signed-in 2 MiB of keys", Shape::many_keys, 2 * MiB, true, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = endpoint.post_once_room(ping(c.shape, c.bytes), session, c.verified);
        EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
        if (c.status == 200) {
            EXPECT_TRUE(answered_ping(reply)) << reply.body.substr(0, 200);
        }
        if (c.status == 413) {
            EXPECT_EQ(reply.body, "The request body would take more memory to read than the server keeps for bodies");
        }
        // What it held has gone back.
        EXPECT_TRUE(answered_ping(endpoint.post_once_room(ping(Shape::one_string, MiB, 8), session, false), 8));
    }
}

TEST(StreamableHttpBudget, AMessageWithNoRoomForWhatItBuildsIsA503) {
    Endpoint endpoint(16 * MiB);
    const std::string session = endpoint.open_session();
    // A signed-in body that holds 13 MiB and waits for the rest.
    asio::io_context io;
    asio::ip::tcp::socket held(io);
    held.connect({asio::ip::make_address("127.0.0.1"), endpoint.port()});
    asio::write(held, asio::buffer(Endpoint::head(14 * MiB, session, true) + std::string(13 * MiB, ' ')));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // 2 MiB of body fit; the 2 MiB string it builds does not, for now.
    const auto refused = endpoint.post(ping(Shape::one_string, 2 * MiB), session, true);
    EXPECT_EQ(refused.status, 503u) << refused.body.substr(0, 200);
    EXPECT_EQ(refused.header("Retry-After"), "5");
    held.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(answered_ping(endpoint.post(ping(Shape::one_string, 2 * MiB), session, true)));
}

// A tools/call of `tool` whose arguments hold `arrays`, with `more` in its params.
std::string tool_call(std::string_view tool, const std::string& arrays, std::string_view more = "", int id = 8) {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}",{}"arguments":{{"a":{}}}}}}})",
                       id, tool, more, arrays);
}

const std::string json_fields = "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                                "X-Verified: 1\r\n";

std::string in_session(const std::string& session) {
    return json_fields + "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
}

// How a message ends once it is posted.
enum class Ending {
    /// Answered, or refused, by itself.
    itself,
    /// Its call waits until a notifications/cancelled for it comes.
    cancelled,
    /// Its call waits until its session is deleted.
    session_closed,
};

template <class Done>
bool eventually(Done done) {
    for (int tries = 0; !done(); ++tries) {
        if (tries == 500) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Posts `body` to `session` (one of its own for a session that closes) and
// ends it as `ending` says: its reply.
RawReply post_and_end(Endpoint& endpoint, const std::string& fields, const std::string& body, Ending ending) {
    if (ending == Ending::itself) {
        return raw_exchange(endpoint.port(), support::raw_request("POST", "/mcp", fields, body));
    }
    const std::string session = endpoint.open_session();
    const std::size_t waiting = endpoint.waiting;
    auto reply = std::async(std::launch::async, [&] {
        return raw_exchange(endpoint.port(), support::raw_request("POST", "/mcp", in_session(session), body));
    });
    EXPECT_TRUE(eventually([&] { return endpoint.waiting > waiting; }));
    if (ending == Ending::cancelled) {
        const auto cancel = raw_exchange(
            endpoint.port(),
            support::raw_request("POST", "/mcp", in_session(session),
                                 R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}})"));
        EXPECT_EQ(cancel.status, 202u);
    } else {
        const auto closed = raw_exchange(endpoint.port(), support::raw_request("DELETE", "/mcp", in_session(session)));
        EXPECT_EQ(closed.status, 200u);
    }
    return reply.get();
}

TEST(StreamableHttpBudget, AMessageOfManyValuesIsParsedAndFreedOffTheIoThreadsHoweverItEnds) {
    // Room for what the arrays build: their parse runs whole.
    Endpoint endpoint(1024 * MiB);
    const std::string session = endpoint.open_session();
    // A small ping is parsed and freed where it is read.
    EXPECT_TRUE(answered_ping(endpoint.post(ping(Shape::empty_arrays, 1024), session, true)));
    EXPECT_EQ(endpoint.compute_jobs(), 0u);
    EXPECT_EQ(endpoint.background_jobs_at_least(0), 0u);

    const std::string arrays = value_of(Shape::empty_arrays, 256 * 1024);
    const std::string counted = fmt::format(R"("text":"{}")", std::count(arrays.begin(), arrays.end(), '[') - 1);
    // Read by the engine or a tool, refused by either, cut short, or dropped
    // with a refusal: a large message is freed off the I/O threads wherever
    // it ends. A tool's record is read there too: a second job after the
    // parse.
    const struct Case {
        const char* name;
        std::string fields;
        std::string body;
        unsigned status;
        // The parse, and a tool's read of its record.
        std::size_t compute_jobs = 1;
        // The params, and a tool's arguments on their own.
        std::size_t background_jobs = 1;
        std::string answered = "";
        Ending ending = Ending::itself;
    } cases[] = {
        {"a tool call of arrays", in_session(session), tool_call("lists", arrays), 200, 2, 2, counted},
        {"a call of an unknown tool", in_session(session), tool_call("nothing", arrays), 200, 1, 2,
         R"("message":"tool not found")"},
        {"a call asking for a task", in_session(session), tool_call("lists", arrays, R"("task":{},)"), 200, 1, 2,
         R"("message":"Tool does not support task-based invocation")"},
        {"a call with arguments that are not an object", in_session(session),
         fmt::format(R"({{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{{"name":"lists","arguments":{}}}}})",
                     arrays),
         200, 1, 1, R"("message":"Invalid params: `arguments` must be an object")"},
        {"a call cancelled while its tool waits", "", tool_call("wait", arrays), 200, 1, 2, "", Ending::cancelled},
        {"a call whose session closes while its tool waits", "", tool_call("wait", arrays), 200, 1, 2,
         R"("message":"Session ended: the request was cancelled")", Ending::session_closed},
        {"a ping of arrays", in_session(session), ping(Shape::empty_arrays, 256 * 1024, 8), 200},
        {"a ping of many keys", in_session(session), ping(Shape::many_keys, 256 * 1024, 8), 200},
        {"a notification of arrays", in_session(session),
         R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"a":)" + arrays + "}}", 202},
        {"an initialize of arrays", json_fields,
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"t","version":"1"},"a":)" + arrays + "}}",
         200},
        {"a ping of arrays to a session that is not there", json_fields + "Mcp-Session-Id: 0123\r\n",
         ping(Shape::empty_arrays, 256 * 1024, 8), 404},
        {"a ping of arrays in a protocol version not known", json_fields + "Mcp-Session-Id: " + session +
         "\r\nMCP-Protocol-Version: 1999-01-01\r\n", ping(Shape::empty_arrays, 256 * 1024, 8), 400},
        // What is not a request is freed by the parse, where it ran.
        {"a message of arrays with an id too long", in_session(session),
         fmt::format(R"({{"jsonrpc":"2.0","id":"{}","method":"ping","params":{{"a":{}}}}})", std::string(300, 'i'),
                     arrays),
         400, 1, 0, R"("id":null,"error":{"code":-32600)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed_before = endpoint.compute_jobs();
        const auto freed_before = endpoint.background_jobs_at_least(0);
        const auto reply = post_and_end(endpoint, c.fields, c.body, c.ending);
        EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
        EXPECT_NE(reply.body.find(c.answered), std::string::npos) << reply.body.substr(0, 200);
        EXPECT_EQ(endpoint.compute_jobs(), parsed_before + c.compute_jobs);
        const auto freed = freed_before + c.background_jobs;
        EXPECT_EQ(endpoint.background_jobs_at_least(freed), freed);
    }
    EXPECT_TRUE(endpoint.pool_threads_are_not_io_threads());
}

TEST(StreamableHttpBudget, WhatAMessageBuiltStaysChargedUntilItIsFreedWhereverThatIs) {
    // 16 MiB in all: a message of 256 KiB of arrays builds about 7.
    Endpoint endpoint(16 * MiB);
    const std::string session = endpoint.open_session();
    const std::string arrays = value_of(Shape::empty_arrays, 256 * 1024);
    // Its body and the string its parse builds: 10 MiB, which fits beside
    // nothing else but an answered message whose values are freed.
    const std::string probe = ping(Shape::one_string, 5 * MiB, 9);
    const struct Case {
        const char* name;
        std::string body;
        unsigned status;
        // Its values, handed over to be freed.
        std::size_t frees;
    } cases[] = {
        {"an answered ping", ping(Shape::empty_arrays, 256 * 1024, 8), 200, 1},
        // Its 202 comes before its session reads it.
        {"a notification", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"a":)" + arrays + "}}", 202,
         1},
        {"a tool call, its arguments read into the tool's record", tool_call("lists", arrays), 200, 2},
        {"a call of an unknown tool", tool_call("nothing", arrays), 200, 2},
        {"a call asking for a task", tool_call("lists", arrays, R"("task":{},)"), 200, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        endpoint.hold_frees();
        const auto reply = raw_exchange(endpoint.port(), support::raw_request("POST", "/mcp", in_session(session), c.body));
        EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
        // Answered, and not yet freed: what it built is still charged.
        const auto refused = endpoint.post(probe, session, true);
        EXPECT_EQ(refused.status, 503u) << refused.body.substr(0, 200);
        EXPECT_EQ(refused.header("Retry-After"), "5");
        ASSERT_TRUE(eventually([&] { return endpoint.frees_held() == c.frees; })) << endpoint.frees_held();
        // Freed: the room comes back.
        endpoint.let_frees_go();
        EXPECT_TRUE(eventually([&] { return answered_ping(endpoint.post(probe, session, true), 9); }));
    }
}

}  // namespace budget
}  // namespace
