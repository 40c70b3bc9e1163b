#include "net/server/extract.hpp"
#include "net/server/layers.hpp"
#include "net/server/server.hpp"

#include "net/runtime.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;
using support::raw_exchange;
using support::raw_request;

namespace {

asio::awaitable<Response> hello(Request&) {
    co_return Response::text(200, "hello");
}

asio::awaitable<Response> echo_form(Request& request) {
    const auto form = net::server::read_form(request, {{"email"}, {"password"}, {"note", false}});
    co_return Response::text(200, form.at("email") + "|" + form.at("password") + "|" +
                                      std::string(form.get("note").value_or("-")));
}

net::server::Router sample_router() {
    net::server::Router router;
    router.route("/hello", "GET", hello).route("/form", "POST", echo_form);
    router.layer(net::server::cors({.methods = {"GET", "POST", "OPTIONS"}, .headers = {"authorization", "content-type"}}));
    router.layer(net::server::body_limit(4 * 1024 * 1024));
    return router;
}

struct Running {
    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
    std::unique_ptr<net::server::Server> server;

    explicit Running(net::server::Router router) {
        server = std::make_unique<net::server::Server>(runtime.executor(), std::move(router));
        server->listen("127.0.0.1:0");
        server->start();
    }
    ~Running() { server.reset(); }
    std::uint16_t port() const { return server->port(); }
};

TEST(Server, RoutesExactPathsWithHeadAnd405And404) {
    Running running(sample_router());
    const auto got = raw_exchange(running.port(), raw_request("GET", "/hello?x=1"));
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, "hello");
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), "*");

    const auto head = raw_exchange(running.port(), raw_request("HEAD", "/hello"));
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.header("content-length"), "5");
    EXPECT_EQ(head.body, "");

    const auto wrong = raw_exchange(running.port(), raw_request("POST", "/hello"));
    EXPECT_EQ(wrong.status, 405u);
    EXPECT_EQ(wrong.header("Allow"), "GET, HEAD");

    for (const char* path : {"/hello/", "/nothing", "/"}) {
        const auto missing = raw_exchange(running.port(), raw_request("GET", path));
        EXPECT_EQ(missing.status, 404u) << path;
        EXPECT_EQ(missing.body, "") << path;
    }
}

TEST(Server, PreflightIsAnsweredByTheCorsLayer) {
    Running running(sample_router());
    const auto got = raw_exchange(running.port(), raw_request("OPTIONS", "/form",
                                                              "Origin: https://x.test\r\n"
                                                              "Access-Control-Request-Method: POST\r\n"));
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(got.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
    EXPECT_EQ(got.header("Access-Control-Allow-Headers"), "authorization,content-type");
}

TEST(Server, FormReaderRefusesWithTheFrameworkTexts) {
    Running running(sample_router());
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        std::string headers;
        std::string body;
        unsigned status;
        std::string text;
    } cases[] = {
        {form, "email=a%40b.c&password=p+w&extra=1", 200, "a@b.c|p w|-"},
        {form, "email=a&password=&note=n", 200, "a||n"},
        {form, "email=a&email=b&password=x", 422, "Failed to deserialize form body: duplicate field `email`"},
        {form, "email=a", 422, "Failed to deserialize form body: missing field `password`"},
        {"Content-Type: application/json\r\n", "{}", 415,
         "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {"", "email=a&password=b", 415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`"},
        {form, "email=a&password=" + std::string(5 * 1024 * 1024, 'x'), 413,
         "Failed to buffer the request body: length limit exceeded"},
    };
    for (const auto& c : cases) {
        const auto got = raw_exchange(running.port(), raw_request("POST", "/form", c.headers, c.body));
        EXPECT_EQ(got.status, c.status) << c.text;
        EXPECT_EQ(got.body, c.text);
    }
}

TEST(Server, QueryAndJsonReaders) {
    Request request;
    net::server::set_target(request, "/authorize?a=1&b=%2F&a=2");
    try {
        (void)net::server::read_query(request, {{"a"}, {"b"}});
        FAIL();
    } catch (const net::server::Rejection& rejection) {
        EXPECT_EQ(rejection.status(), 400);
        EXPECT_STREQ(rejection.what(), "Failed to deserialize query string: duplicate field `a`");
    }
    net::server::set_target(request, "/authorize?b=%2F");
    EXPECT_EQ(net::server::read_query(request, {{"a", false}, {"b"}}).at("b"), "/");

    request.headers.add("Content-Type", "application/json");
    request.body = "{not json";
    try {
        net::server::check_json_body(request);
        FAIL();
    } catch (const net::server::Rejection& rejection) {
        EXPECT_EQ(rejection.status(), 400);
        EXPECT_TRUE(std::string(rejection.what()).starts_with("Failed to parse the request body as JSON"));
    }
}

TEST(Server, CookieValueReadsOnlyTheFirstHeader) {
    net::server::Headers headers;
    headers.add("Cookie", "a=1;  dorvane_session = tok.sig ; b=2");
    headers.add("Cookie", "later=3");
    EXPECT_EQ(net::server::cookie_value(headers, "dorvane_session"), "tok.sig");
    EXPECT_EQ(net::server::cookie_value(headers, "later"), std::nullopt);
    EXPECT_EQ(net::server::cookie_value(headers, "Dorvane_session"), std::nullopt);
    net::server::Headers odd;
    odd.add("Cookie", "dorvane_session=caf\xc3\xa9");
    EXPECT_EQ(net::server::cookie_value(odd, "dorvane_session"), std::nullopt);
}

// Pieces that each come a little after the handler has answered, as a
// tool's reply does.
class LatePieces final : public net::server::BodyStream {
public:
    LatePieces(std::vector<std::string> pieces, bool head_waits) : pieces_(std::move(pieces)), head_waits_(head_waits) {}

    asio::awaitable<std::optional<std::string>> next() override {
        if (next_ == pieces_.size()) co_return std::nullopt;
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
        co_return pieces_[next_++];
    }
    bool head_waits() const override { return head_waits_; }
    bool ended() const override { return next_ == pieces_.size(); }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    bool head_waits_;
};

// What a single read returns once the first bytes of the answer are there.
std::string first_read(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(request));
    std::array<char, 65536> buffer{};
    const std::size_t got = socket.read_some(asio::buffer(buffer));
    return std::string(buffer.data(), got);
}

TEST(Server, StreamedBodiesAreWholeAndAReplyLeavesInOneWrite) {
    const std::string event = "event: message\ndata: {\"id\":1}\n\n";
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        bool head_waits;
        /// The head, every piece and the end arrive in the first read.
        bool one_write;
    } cases[] = {
        {"a reply's answer", {event}, true, true},
        {"a reply ended without an answer", {}, true, true},
        {"a reply with a notification first", {"event: message\ndata: {}\n\n", event}, true, false},
        {"an open-ended stream", {event, event}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        net::server::Router router;
        router.route("/events", "GET", [&c](Request&) -> asio::awaitable<Response> {
            Response response;
            response.headers.add("Content-Type", "text/event-stream");
            response.stream = std::make_shared<LatePieces>(c.pieces, c.head_waits);
            co_return response;
        });
        Running running(std::move(router));
        std::string all;
        for (const auto& piece : c.pieces) all += piece;

        const auto reply = raw_exchange(running.port(), raw_request("GET", "/events"));
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
        EXPECT_EQ(reply.body, all);
        if (c.one_write) {
            const auto wire = first_read(running.port(), raw_request("GET", "/events"));
            ASSERT_NE(wire.find("\r\n\r\n"), std::string::npos) << wire;
            const auto framed = wire.substr(wire.find("\r\n\r\n") + 4);
            EXPECT_TRUE(framed.ends_with("0\r\n\r\n")) << wire;
            EXPECT_EQ(support::dechunk(framed), all);
        }
    }
}

TEST(Server, ShutdownLetsTheRequestInProgressFinish) {
    std::promise<void> entered;
    std::atomic<bool> release{false};
    net::server::Router router;
    router.route("/slow", "GET", [&](Request&) -> asio::awaitable<Response> {
        entered.set_value();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (!release) {
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return Response::text(200, "done");
    });
    Running running(std::move(router));
    auto reply = std::async(std::launch::async, [&] { return raw_exchange(running.port(), raw_request("GET", "/slow")); });
    entered.get_future().wait();
    auto stopped = asio::co_spawn(running.runtime.executor(), running.server->shutdown(), asio::use_future);
    release = true;
    stopped.get();
    EXPECT_EQ(reply.get().body, "done");
}

}  // namespace
