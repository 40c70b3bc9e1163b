// What a message's parse builds is held to the body budget, as its body is,
// and a large message is parsed off the I/O threads: real HTTP on
// 127.0.0.1 against the streamable-HTTP transport.
#include "mcp/http/service.hpp"
#include "mcp/tools.hpp"
#include "net/runtime.hpp"
#include "net/server/layers.hpp"
#include "net/server/server.hpp"
#include "support/raw_http.hpp"
#include "support/work_pools.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// Every call reads its arguments as a tool does, whatever its name.
class Quiet final : public mcp::ServerHandler {
public:
    mcp::ServerInfo get_info() const override { return {"test", "1.0", "", Raw{{"tools", Raw::object()}}}; }
    std::vector<mcp::Tool> list_tools() const override { return {}; }
    std::optional<mcp::Tool> get_tool(std::string_view) const override { return std::nullopt; }
    asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params,
                                                   mcp::RequestContext context) const override {
        const Lists lists = co_await mcp::take_arguments<Lists>(std::move(params.arguments), context);
        co_return mcp::CallToolResult{.text = std::to_string(lists.a.size())};
    }
};

// The transport behind a stand-in for the bearer gate: a request that says
// X-Verified is a signed-in caller's, any other a stranger's. Large
// messages are parsed, read and freed on a messages pool of its own.
class Endpoint {
public:
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 1, .message_threads = 2}};
    const net::WorkPool& messages = runtime.pools().messages;
    std::unique_ptr<net::server::Server> server;

    explicit Endpoint(std::size_t budget) {
        mcp::http::StreamableHttpConfig config;
        config.messages = messages;
        mcp::http::StreamableHttpService service([] { return std::make_shared<const Quiet>(); },
                                                 std::make_shared<mcp::http::LocalSessionManager>(), config);
        net::server::Router router;
        router.nest("/mcp", service.handler());
        router.layer([](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
            request.caller_verified = request.headers.first("X-Verified").has_value();
            co_return co_await next(request);
        });
        router.layer(net::server::body_limit(64 * MiB));
        net::server::ServerOptions options{.max_body_memory = budget};
        options.messages = messages;
        server = std::make_unique<net::server::Server>(runtime.executor(), std::move(router), options);
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~Endpoint() { server.reset(); }

    std::uint16_t port() const { return server->port(); }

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
        const auto reply = endpoint.post(ping(c.shape, c.bytes), session, c.verified);
        EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
        if (c.status == 200) {
            EXPECT_TRUE(answered_ping(reply)) << reply.body.substr(0, 200);
        }
        if (c.status == 413) {
            EXPECT_EQ(reply.body, "The request body would take more memory to read than the server keeps for bodies");
        }
        // What it held has gone back.
        EXPECT_TRUE(answered_ping(endpoint.post(ping(Shape::one_string, MiB, 8), session, false), 8));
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

TEST(StreamableHttpBudget, AMessageOfManyValuesIsParsedAndFreedOffTheIoThreads) {
    // Room for what the arrays build: their parse runs whole.
    Endpoint endpoint(1024 * MiB);
    const std::string session = endpoint.open_session();
    // A small ping is parsed and freed where it is read.
    EXPECT_TRUE(answered_ping(endpoint.post(ping(Shape::empty_arrays, 1024), session, true)));
    EXPECT_EQ(endpoint.messages.jobs_run(), 0u);

    const std::string arrays = value_of(Shape::empty_arrays, 256 * 1024);
    const std::string fields = "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                               "X-Verified: 1\r\n";
    const std::string in_session = fields + "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-06-18\r\n";
    // Read by the engine, or dropped with a refusal: a large message is
    // freed off the I/O threads wherever it ends. A tool's record is read
    // there too: a second job after the parse.
    const struct Case {
        const char* name;
        std::string fields;
        std::string body;
        unsigned status;
        // The parse, and a tool's read of its record.
        std::size_t read_jobs = 1;
        // The params, and a tool's arguments on their own.
        std::size_t free_jobs = 1;
        std::string answered = "";
    } cases[] = {
        {"a tool call of arrays", in_session,
         R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"any","arguments":{"a":)" + arrays + "}}}",
         200, 2, 2, fmt::format(R"("text":"{}")", std::count(arrays.begin(), arrays.end(), '[') - 1)},
        {"a ping of arrays", in_session, ping(Shape::empty_arrays, 256 * 1024, 8), 200},
        {"a ping of many keys", in_session, ping(Shape::many_keys, 256 * 1024, 8), 200},
        {"a notification of arrays", in_session,
         R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"a":)" + arrays + "}}", 202},
        {"an initialize of arrays", fields,
         R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"t","version":"1"},"a":)" + arrays + "}}",
         200},
        {"a ping of arrays to a session that is not there", fields + "Mcp-Session-Id: 0123\r\n",
         ping(Shape::empty_arrays, 256 * 1024, 8), 404},
        {"a ping of arrays in a protocol version not known", fields + "Mcp-Session-Id: " + session +
         "\r\nMCP-Protocol-Version: 1999-01-01\r\n", ping(Shape::empty_arrays, 256 * 1024, 8), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = endpoint.messages.jobs_run();
        const auto reply = raw_exchange(endpoint.port(), support::raw_request("POST", "/mcp", c.fields, c.body));
        EXPECT_EQ(reply.status, c.status) << reply.body.substr(0, 200);
        EXPECT_NE(reply.body.find(c.answered), std::string::npos) << reply.body.substr(0, 200);
        // The parse and read came before the answer; the frees may follow it.
        EXPECT_GE(endpoint.messages.jobs_run(), before + c.read_jobs);
        const auto all = before + c.read_jobs + c.free_jobs;
        // A free runs after the answer that posted it may have gone out.
        EXPECT_EQ(support::jobs_run_at_least(endpoint.messages, all), all);
    }
}

}  // namespace budget
}  // namespace
