/*
 * Checks the server from outside: a test builds a router, hands it to Running, sends raw bytes and
 * judges the status, the framing and whether the connection stays open. A few tests call the
 * query, JSON and cookie readers directly instead. Handlers run on the runtime's threads, so what
 * they share with a test is atomic, and counters sit behind shared pointers that the route lambdas
 * copy. Time and size limits are set small, so that a refusal comes soon, while the waits for it
 * are generous. Several tests depend on order: a handler must have begun, or a 100 Continue been
 * read, before the next step means anything.
 */
#include "net/server/extract.hpp"
#include "net/server/layers.hpp"
#include "net/server/server.hpp"

#include "net/runtime.hpp"
#include "net/server/server_fixture.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <limits>
#include <tuple>
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <poll.h>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;
using support::raw_exchange;
using support::raw_request;
using support::RawReply;

using namespace net::server::testing;

namespace {

asio::awaitable<Response> hello(Request&) {
    co_return Response::text(200, "hello");
}

asio::awaitable<Response> echo_form(Request& request) {
    // The `false` makes "note" optional, so its absence shows up as "-" in the answer, while a
    // missing email or password is refused before the answer is built. An awaitable can only be
    // moved, hence the move into co_await.
    auto reading = net::server::read_form(request, {{"email"}, {"password"}, {"note", false}});
    const auto form = co_await std::move(reading);
    co_return Response::text(200, form.at("email") + "|" + form.at("password") + "|" +
                                      std::string(form.get("note").value_or("-")));
}

net::server::Router sample_router() {
    net::server::Router router;
    router.route("/hello", "GET", hello).route("/form", "POST", echo_form);
    router.layer(net::server::cors({.methods = {"GET", "POST", "OPTIONS"}, .headers = {"authorization", "content-type"}}));
    // 4 MiB is the limit that the 5 MiB password in the form test runs into, giving its 413.
    router.layer(net::server::body_limit(4 * 1024 * 1024));
    return router;
}

// The route is registered for GET alone, yet HEAD is answered too, with the length of the body it
// leaves out, and the 405 names both methods. The query takes no part in the match, but a trailing
// slash does: "/hello/" is another path and gets 404.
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

// "/form" has a route for POST only, so without the layer an OPTIONS request would find no handler
// for its method. The expected lists are the ones given to cors() in sample_router, joined by
// commas without spaces.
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
    // The field "a" comes twice with "b" between them, so duplicates are found wherever they
    // stand. FAIL is reached only if nothing was thrown, and it leaves the test at once.
    try {
        (void)net::server::read_query(request, {{"a"}, {"b"}});
        FAIL();
    } catch (const net::server::Rejection& rejection) {
        EXPECT_EQ(rejection.status(), 400);
        EXPECT_STREQ(rejection.what(), "Failed to deserialize query string: duplicate field `a`");
    }
    // A second set_target has to replace the former query as a whole: a leftover "a" would still
    // be a duplicate here. With "a" optional and absent the read succeeds, and "%2F" comes back as
    // "/".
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

// Spaces around the name and the value are cut off, so " dorvane_session = tok.sig " yields
// "tok.sig". Names are compared with their case, a cookie in a second Cookie field is not found,
// and a value holding bytes outside ASCII is treated as no cookie.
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
    LatePieces(std::vector<std::string> pieces, bool head_waits,
               std::chrono::milliseconds delay = std::chrono::milliseconds(20))
        : pieces_(std::move(pieces)), head_waits_(head_waits), delay_(delay) {}

    // Each piece costs one delay, but the end is reported without any, so a stream of no pieces
    // ends at once. The timer suspends the coroutine instead of blocking one of the runtime's two
    // I/O threads.
    asio::awaitable<std::optional<std::string>> next() override {
        if (next_ == pieces_.size()) co_return std::nullopt;
        asio::steady_timer timer(co_await asio::this_coro::executor, delay_);
        co_await timer.async_wait(asio::use_awaitable);
        co_return pieces_[next_++];
    }
    bool head_waits() const override { return head_waits_; }
    // Turns true as soon as the last piece is handed out, one call before next() says so with
    // none. With a single piece it is false at first and true after the first next(); with no
    // pieces it is true from the start.
    bool ended() const override { return next_ == pieces_.size(); }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
    bool head_waits_;
    std::chrono::milliseconds delay_;
};

// What a single read returns once the first bytes of the answer are there.
std::string first_read(std::uint16_t port, std::string_view request) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(request));
    // Far larger than the answers it is used for, so a short result means the bytes had not come
    // together, not that the buffer was full.
    std::array<char, 65536> buffer{};
    // One call, with no loop: read_some returns as soon as something is there. An answer sent in
    // several writes with a delay between them would show its first part only.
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
        // The lambda holds `c` by reference, which is sound because Running is created and
        // destroyed inside the loop's round, while the row lives on in the array.
        router.route("/events", "GET", [&c](Request&) -> asio::awaitable<Response> {
            Response response;
            response.headers.add("Content-Type", "text/event-stream");
            // A fresh stream for each request, since LatePieces remembers its position and the
            // one_write rows ask for the route twice.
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
            // The four bytes skipped are the CRLF pair that ends the head; what follows is the
            // chunked body. It must end with the chunk of size zero, which proves that the end of
            // the stream came in the same read as its pieces.
            const auto framed = wire.substr(wire.find("\r\n\r\n") + 4);
            EXPECT_TRUE(framed.ends_with("0\r\n\r\n")) << wire;
            EXPECT_EQ(support::dechunk(framed), all);
        }
    }
}

// A router whose GET /slow says it has begun, then answers `body` once
// `released` is set.
net::server::Router slow_router(std::promise<void>& entered, std::atomic<bool>& released, std::string body) {
    net::server::Router router;
    router.route("/slow", "GET", [&entered, &released, body](Request&) -> asio::awaitable<Response> {
        // A promise can be set once, so a second request to this route would throw here. Both
        // references must outlive the server, which is why the callers declare the promise and the
        // flag before their Running.
        entered.set_value();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // Polls every 2 ms on a timer, so the thread stays free for the shutdown that runs beside
        // this handler.
        while (!released) {
            timer.expires_after(std::chrono::milliseconds(2));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return Response::text(200, body);
    });
    return router;
}

TEST(Server, ShutdownLetsTheRequestInProgressFinish) {
    std::promise<void> entered;
    std::atomic<bool> release{false};
    Running running(slow_router(entered, release, "done"));
    // The exchange blocks until its answer is there, so it needs a thread of its own while the
    // test thread steers the shutdown.
    auto reply = std::async(std::launch::async, [&] { return raw_exchange(running.port(), raw_request("GET", "/slow")); });
    // Without this wait the shutdown could start before the request has reached its handler, and
    // there would be nothing in progress to let finish.
    entered.get_future().wait();
    auto stopped = asio::co_spawn(running.runtime.executor(), running.server->shutdown(), asio::use_future);
    release = true;
    stopped.get();
    EXPECT_EQ(reply.get().body, "done");
}

// Past the drain's limit the work a request waits for is ended first: an
// answer that ending brings is written before the connection closes, and a
// request still unanswered after the grace is cut off.
TEST(Server, PastTheDrainTheWorkIsEndedAndItsAnswerWrittenBeforeWhatIsLeftIsClosed) {
    struct Case {
        const char* name;
        bool ending_answers;
        std::chrono::milliseconds grace;
        std::string body;
    };
    // In the first row ending the work sets the flag, slow_router's handler sees it within 2 ms or
    // so, and the minute of grace is ample for its answer. In the second the flag stays false and
    // the grace is zero, so the handler never answers and the client ends with an empty body.
    const Case cases[] = {
        {"answered once ended", true, std::chrono::minutes(1), "ended"},
        {"still running after the grace", false, std::chrono::milliseconds(0), ""},
    };
    for (const Case& c : cases) {
        std::promise<void> entered;
        std::atomic<bool> ended{false};
        Running running(slow_router(entered, ended, "ended"));
        auto reply =
            std::async(std::launch::async, [&] { return raw_exchange(running.port(), raw_request("GET", "/slow")); });
        entered.get_future().wait();
        // A plain bool will do although the callback may run on a runtime thread: it is read only
        // after stopped.get(), which orders the write before the read.
        bool end_work_called = false;
        net::server::WindDown wind_down{.end_work =
                                            [&] {
                                                end_work_called = true;
                                                if (c.ending_answers) ended = true;
                                            },
                                        .grace = c.grace};
        // A drain of 0 ms is over at once, so the shutdown goes straight on to ending the work.
        auto stopped = asio::co_spawn(running.runtime.executor(),
                                      running.server->shutdown(std::chrono::milliseconds(0), std::move(wind_down)),
                                      asio::use_future);
        stopped.get();
        EXPECT_TRUE(end_work_called) << c.name;
        EXPECT_EQ(reply.get().body, c.body) << c.name;
    }
}

// A client socket that can tell when the server has closed it.
constexpr std::string_view keep_alive_hello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(Server, ARequestThatDoesNotArriveInTimeIsClosed) {
    // Limits well past the checks that a connection is still open, so that a
    // loaded machine's pauses do not pass them.
    const net::server::ServerOptions options{.head_timeout = std::chrono::milliseconds(1000),
                                             .body_timeout = std::chrono::milliseconds(1000),
                                             .idle_timeout = std::chrono::milliseconds(2500)};
    Running running(sample_router(), options);
    struct Case {
        const char* name;
        std::string sent;
        /// How what the server sends before it closes begins.
        std::string answer;
    } cases[] = {
        {"silent", "", ""},
        {"half a head", "GET /hello HTTP/1.1\r\nHost: x\r\n", ""},
        {"a body that stalls", "POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc",
         "HTTP/1.1 408 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(running.port());
        if (!c.sent.empty()) client.send(c.sent);
        // 100 ms is a tenth of the shorter limits, so a close here would mean the server gave up
        // far too early. Any bytes read during this wait would be lost to the check below, but
        // none are due yet.
        EXPECT_EQ(client.until_closed(std::chrono::milliseconds(100)), std::nullopt);
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->starts_with(c.answer)) << *got;
        // starts_with("") holds for any text, so the rows that expect silence need this second
        // check.
        if (c.answer.empty()) {
            EXPECT_EQ(*got, "");
        }
    }
    // Empty lines before a request line are part of its head's time: a
    // trickle of them is closed as half a head is, unanswered.
    Client trickle(running.port());
    boost::system::error_code error;
    for (int i = 0; i < 30 && !error && !trickle.readable(std::chrono::milliseconds(100)); ++i) {
        // Takes the error instead of throwing, since the server may close between the check and
        // the write; the loop then stops.
        asio::write(trickle.socket, asio::buffer(std::string_view("\r\n")), error);
    }
    EXPECT_TRUE(trickle.readable(std::chrono::milliseconds(0))) << "still open after 3 s";
    EXPECT_EQ(trickle.until_closed(std::chrono::seconds(5)), "");
    // A kept-alive connection waits for its next request longer than for a head.
    Client kept(running.port());
    EXPECT_NE(kept.exchange(keep_alive_hello).find("200 OK"), std::string::npos);
    // 1250 ms lies between the 1000 ms for a head and the 2500 ms for an idle connection, so
    // staying open shows that the idle limit is the one in force. The second exchange then proves
    // that the connection still works, and its close afterwards comes without a word.
    EXPECT_EQ(kept.until_closed(std::chrono::milliseconds(1250)), std::nullopt);
    EXPECT_NE(kept.exchange(keep_alive_hello).find("200 OK"), std::string::npos);
    EXPECT_EQ(kept.until_closed(std::chrono::seconds(5)), "");
}

TEST(Server, AnEventStreamOutlivesTheReadLimits) {
    net::server::Router router;
    router.route("/events", "GET", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.headers.add("Content-Type", "text/event-stream");
        // Pieces come 150 ms apart, three times each of the limits below, so a limit meant for
        // reading a request would cut the stream before its first piece if it also ran while the
        // answer is being sent.
        response.stream = std::make_shared<LatePieces>(std::vector<std::string>{"a", "b", "c"}, false,
                                                       std::chrono::milliseconds(150));
        co_return response;
    });
    Running running(std::move(router), {.head_timeout = std::chrono::milliseconds(50),
                                        .body_timeout = std::chrono::milliseconds(50),
                                        .idle_timeout = std::chrono::milliseconds(50)});
    EXPECT_EQ(raw_exchange(running.port(), raw_request("GET", "/events")).body, "abc");
}

// A form route, and a route behind a gate that refuses without a header,
// with a limit and a refusal of its own; each counts the bodies it got.
struct BodyRoutes {
    // Each handler captures a copy of this pointer, not `this`, so the count stays valid in a
    // router that has been moved into a server, and the test can read it at any time.
    std::shared_ptr<std::atomic<int>> handled = std::make_shared<std::atomic<int>>(0);

    net::server::Router router() const {
        net::server::Router gated;
        gated.route("/gated", "POST", [handled = handled](Request& request) -> asio::awaitable<Response> {
            ++*handled;
            // Answering with the size lets a client check that its whole body arrived without
            // having it sent back.
            co_return Response::text(200, std::to_string(request.body.size()));
        });
        // This limit brings its own refusal, and the tests expect that 400 for /gated rather than
        // the 413 of the 4 MiB limit laid over the merged router below.
        gated.layer(net::server::body_limit(8 * 1024 * 1024, [] { return Response::text(400, "too big for the gate"); }));
        // As a bearer gate: a caller it lets through is a verified one.
        gated.layer([](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
            if (!request.headers.first("X-Pass")) co_return Response::text(401, "Unauthorized");
            // Has to be set before next() runs the rest of the chain. The budget tests depend on
            // it: a verified caller's body may take more room than the quarter that strangers
            // share.
            request.caller_verified = true;
            co_return co_await next(request);
        });
        net::server::Router router;
        router.route("/form", "POST", [handled = handled](Request& request) -> asio::awaitable<Response> {
            ++*handled;
            co_return co_await echo_form(request);
        });
        // The gate was layered onto its own router before the merge, so it guards /gated and
        // leaves /form open to callers without the header.
        router.merge(std::move(gated));
        router.layer(net::server::body_limit(4 * 1024 * 1024));
        return router;
    }
};

TEST(Server, ARefusalNeedsOnlyTheHeadAndTheClientReadsItWhileStillSending) {
    BodyRoutes routes;
    Running running(routes.router(), quick_linger);
    const std::string huge = "Content-Length: 62914560\r\n";  // 60 MiB, of which 1 MiB is sent
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        std::string request;
        std::string answer;
    } cases[] = {
        {post_head("/nothing", huge), "HTTP/1.1 404 "},
        {"GET /form HTTP/1.1\r\nHost: x\r\n" + huge + "\r\n", "HTTP/1.1 405 "},
        {post_head("/gated", huge), "HTTP/1.1 401 "},
        {post_head("/form", form + huge), "HTTP/1.1 413 "},
        {post_head("/gated", "X-Pass: 1\r\n" + huge), "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        Client client(running.port());
        client.send(c.request);
        // send() throws on a failed write, so this line also tests that the server goes on taking
        // bytes after it has refused. The server has seen at most 1 MiB of the declared 60, so the
        // answer cannot have waited for the body.
        client.send(std::string(1024 * 1024, 'x'));
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(got->starts_with(c.answer)) << got->substr(0, 80);
        // The match is on the exact bytes, lower case included, as the server writes this field.
        EXPECT_NE(got->find("connection: close\r\n"), std::string::npos);
    }
    // Not even the request that passed the gate reached its handler, because its declared length
    // alone was too much.
    EXPECT_EQ(*routes.handled, 0);

    // The loop above looked at how the answers begin; these two look at how they end, to tell the
    // standard refusal from the one given to the gate's own limit.
    Client refused(running.port());
    refused.send(post_head("/form", form + huge));
    EXPECT_TRUE(refused.until_closed(std::chrono::seconds(5)).value_or("still open").ends_with(
        "\r\n\r\nFailed to buffer the request body: length limit exceeded"));
    Client gated(running.port());
    gated.send(post_head("/gated", "X-Pass: 1\r\n" + huge));
    EXPECT_TRUE(gated.until_closed(std::chrono::seconds(5)).value_or("still open").ends_with("\r\n\r\ntoo big for the gate"));
}

TEST(Server, AChunkedBodyIsRefusedOnceItPassesTheLimit) {
    BodyRoutes routes;
    Running running(routes.router(), quick_linger);
    // 1 MiB of data behind its size in hex: 1048576 is written "100000". The same text is sent as
    // often as a case needs.
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 1024 * 1024, std::string(1024 * 1024, 'x'));
    const auto send_chunks = [&](Client& client, std::string_view path, std::string_view headers, int chunks) {
        client.send(post_head(path, std::string("Transfer-Encoding: chunked\r\n").append(headers)));
        for (int i = 0; i < chunks; ++i) client.send(chunk);
    };
    // No last chunk: the refusal cannot wait for the end of the body.
    Client over(running.port());
    // Five chunks are 5 MiB against a limit of 4. For /gated it takes nine, since its own limit is
    // 8 MiB.
    send_chunks(over, "/form", "Content-Type: application/x-www-form-urlencoded\r\n", 5);
    EXPECT_TRUE(over.until_closed(std::chrono::seconds(5)).value_or("still open").starts_with("HTTP/1.1 413 "));
    Client gated(running.port());
    send_chunks(gated, "/gated", "X-Pass: 1\r\n", 9);
    EXPECT_TRUE(gated.until_closed(std::chrono::seconds(5)).value_or("still open").starts_with("HTTP/1.1 400 "));
    EXPECT_EQ(*routes.handled, 0);

    // Within the limit, the whole body arrives and the connection stays.
    Client within(running.port());
    send_chunks(within, "/gated", "X-Pass: 1\r\n", 3);
    // The chunk of size zero ends the body. Three chunks make 3 x 1048576 = 3145728 bytes, the
    // number the handler answers with and the loop below waits for.
    within.send("0\r\n\r\n");
    std::string got;
    while (!got.ends_with("3145728")) {
        std::array<char, 4096> buffer{};
        got.append(buffer.data(), within.socket.read_some(asio::buffer(buffer)));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 "));
    // A connection that was refused closes, one whose body was read to its end must not: none here
    // means it is still open after the answer.
    EXPECT_EQ(within.until_closed(std::chrono::milliseconds(100)), std::nullopt);
}

TEST(Server, ExpectContinueIsAnsweredOnlyWhenTheBodyWillBeRead) {
    BodyRoutes routes;
    Running running(routes.router(), quick_linger);
    const std::string expect = "Expect: 100-continue\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    const auto first_bytes = [](Client& client) {
        std::array<char, 4096> buffer{};
        return std::string(buffer.data(), client.socket.read_some(asio::buffer(buffer)));
    };

    Client read(running.port());
    read.send(post_head("/form", expect + "Content-Length: 20\r\n"));
    // An exact match, so nothing may follow the interim answer: the body has not been sent, and
    // the handler cannot have replied yet.
    EXPECT_EQ(first_bytes(read), "HTTP/1.1 100 Continue\r\n\r\n");
    // Exactly the 20 bytes declared: 7 for "email=a", 1 for "&" and 12 for "password=bcd".
    read.send("email=a&password=bcd");
    std::string answer;
    while (!answer.ends_with("a|bcd|-")) answer += first_bytes(read);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 "));
    EXPECT_EQ(read.until_closed(std::chrono::milliseconds(100)), std::nullopt);

    // Both clients wait for leave and send no body. The final status must be the first thing they
    // read; a 100 Continue ahead of it would break starts_with. The first is refused for its
    // declared 60 MiB, the second for the gate's missing header, though its 20 bytes would fit.
    for (const auto& [path, headers, status] : {
             std::tuple{"/form", expect + "Content-Length: 62914560\r\n", "413"},
             std::tuple{"/gated", expect + "Content-Length: 20\r\n", "401"},
         }) {
        Client refused(running.port());
        refused.send(post_head(path, headers));
        EXPECT_TRUE(refused.until_closed(std::chrono::seconds(5)).value_or("still open").starts_with(fmt::format("HTTP/1.1 {} ", status)));
    }
}

TEST(Server, AHeaderThatWouldSplitTheAnswerBecomesA500) {
    // The third value needs its length spelled out, because a plain literal would end at the NUL
    // and become a harmless "a".
    for (const std::string& value : {std::string("a\r\nSet-Cookie: evil=1"), std::string("a\nb"), std::string("a\0b", 3)}) {
        net::server::Router router;
        router.route("/split", "GET", [value](Request&) -> asio::awaitable<Response> {
            Response response = Response::text(200, "body");
            response.headers.add("X-Echo", value);
            co_return response;
        });
        Running running(std::move(router));
        const auto reply = raw_exchange(running.port(), raw_request("GET", "/split"));
        // The whole answer is replaced rather than the one field dropped, so the handler's 200 and
        // its body are not sent either.
        EXPECT_EQ(reply.status, 500u);
        EXPECT_EQ(reply.header("Set-Cookie"), "");
        EXPECT_EQ(reply.header("X-Echo"), "");
    }
}

// Routes that count what reached them: a body route, a gate, and the probe
// that a request hidden in a body would reach.
struct ProbedRoutes {
    // Shared pointers for the same reason as in BodyRoutes: the lambdas outlive the call to
    // router() and must count into what the test reads.
    std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> bodies = std::make_shared<std::atomic<int>>(0);

    net::server::Router router() const {
        net::server::Router gated;
        gated.route("/gated", "POST", [](Request&) -> asio::awaitable<Response> { co_return Response::text(200, "in"); });
        // Never calls next, so the handler behind it cannot run; what matters is whether a badly
        // framed request gets the gate's 401 or is refused before the gate.
        gated.layer([](Request&, const net::server::Handler&) -> asio::awaitable<Response> {
            co_return Response::text(401, "Unauthorized");
        });
        net::server::Router router;
        router.route("/probe", "GET", [probes = probes](Request&) -> asio::awaitable<Response> {
            ++*probes;
            co_return Response::text(200, "probed");
        });
        router.route("/token", "POST", [bodies = bodies](Request& request) -> asio::awaitable<Response> {
            ++*bodies;
            co_return Response::text(200, std::to_string(request.body.size()));
        });
        router.merge(std::move(gated));
        router.layer(net::server::body_limit(4 * 1024 * 1024));
        return router;
    }
};

TEST(Server, BrokenFramingIsRefusedAndClosedAndTheRequestHiddenInTheBodyNeverRuns) {
    ProbedRoutes routes;
    Running running(routes.router(), quick_linger);
    const std::string hidden = "GET /probe HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string last_chunk = "0\r\n\r\n";
    // Each request carries a GET of /probe behind it, which a server and a front could disagree
    // about. With "a length, then chunked", the length says the body is empty and chunked says it
    // ends after the zero chunk, so the two put the next request at different places. The size
    // "10000000000000000" is 2 to the power of 64 in hex, one more than 64 bits can hold. The two
    // rows aimed at a gate and at no route show that bad framing is judged before routing.
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"chunked, identity", post_head("/token", "Transfer-Encoding: chunked, identity\r\n") + "5\r\nhello\r\n" + last_chunk + hidden, "400"},
        {"identity", post_head("/token", "Transfer-Encoding: identity\r\n") + hidden, "400"},
        {"gzip", post_head("/token", "Transfer-Encoding: gzip\r\n") + hidden, "400"},
        {"xchunked", post_head("/token", "Transfer-Encoding: xchunked\r\n") + hidden, "400"},
        {"quoted chunked", post_head("/token", "Transfer-Encoding: \"chunked\"\r\n") + hidden, "400"},
        {"folded onto another line", post_head("/token", "Transfer-Encoding: identity\r\n chunked\r\n") + last_chunk + hidden, "400"},
        {"identity beside a length", post_head("/token", "Transfer-Encoding: identity\r\nContent-Length: 0\r\n") + hidden, "400"},
        {"a length, then chunked", post_head("/token", "Content-Length: 0\r\nTransfer-Encoding: chunked\r\n") + last_chunk + hidden, "400"},
        {"chunked, then a length", post_head("/token", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n") + last_chunk + hidden, "400"},
        {"chunked twice", post_head("/token", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") + last_chunk + hidden, "400"},
        {"gzip before chunked", post_head("/token", "Transfer-Encoding: gzip, chunked\r\n") + last_chunk + hidden, "501"},
        {"HTTP/1.0 chunked", "POST /token HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + last_chunk + hidden, "400"},
        {"to a gate that would refuse", post_head("/gated", "Transfer-Encoding: identity\r\n") + hidden, "400"},
        {"to no route", post_head("/nothing", "Transfer-Encoding: identity\r\n") + hidden, "400"},
        {"two lengths", post_head("/token", "Content-Length: 0\r\nContent-Length: 5\r\n") + hidden, "400"},
        {"a length list that disagrees", post_head("/token", "Content-Length: 0, 5\r\n") + hidden, "400"},
        {"a signed length", post_head("/token", "Content-Length: +0\r\n") + hidden, "400"},
        {"bare LF", "POST /token HTTP/1.1\nHost: x\nContent-Length: 0\n\n" + hidden, "400"},
        {"NUL in a field", post_head("/token", std::string("X-Note: a") + '\0' + "b\r\nContent-Length: 0\r\n") + hidden, "400"},
        {"a chunk size past 64 bits", post_head("/token", "Transfer-Encoding: chunked\r\n") + "10000000000000000\r\n" + hidden, "400"},
        {"a chunk size that is not hex", post_head("/token", "Transfer-Encoding: chunked\r\n") + "-1\r\n" + hidden, "400"},
        {"a chunk line past the read buffer",
         post_head("/token", "Transfer-Encoding: chunked\r\n") + "1;" + std::string(100 * 1024, 'a') + "\r\nx\r\n" + last_chunk + hidden, "400"},
        {"a head past its bound", "GET /probe HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n" + hidden, "431"},
        // A front that read an indented line as a field of its own would
        // frame these otherwise: a folded line is refused wherever it is.
        {"an indented length", post_head("/token", fmt::format("Content-Type: text/plain\r\n Content-Length: {}\r\n", hidden.size())) + hidden, "400"},
        {"an indented Transfer-Encoding", post_head("/token", "X-Note: a\r\n Transfer-Encoding: chunked\r\n") + last_chunk + hidden, "400"},
        {"a value folded with a tab", post_head("/token", "X-Note: first\r\n\tsecond\r\nContent-Length: 0\r\n") + hidden, "400"},
        {"a folded trailer field", post_head("/token", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\nX-T: a\r\n b\r\n\r\n" + hidden, "400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(running.port());
        client.send(c.request);
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value()) << "still open";
        EXPECT_TRUE(got->starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << got->substr(0, 80);
        EXPECT_NE(got->find("connection: close\r\n"), std::string::npos);
        // One status line for one refusal. A second would mean that the bytes after the refused
        // head had been taken as a request, even if the probe's counter were missed.
        EXPECT_EQ(status_lines(*got), 1u) << *got;
    }
    // The counts are taken over all the rows at once: neither the hidden request nor the handler
    // the broken one was addressed to has run.
    EXPECT_EQ(*routes.probes, 0);
    EXPECT_EQ(*routes.bodies, 0);

    // Sound framing on the same routes: the body is read as a body, and a
    // request after it is a request.
    Client sound(running.port());
    // "Chunked" with a capital is the same coding, so the name is compared without its case. Here
    // the body truly ends at the zero chunk and the probe is an honest second request.
    sound.send(post_head("/token", "Transfer-Encoding: Chunked\r\n") + "5\r\nhello\r\n" + last_chunk + hidden);
    std::string got;
    // Both conditions are needed: the second status line can arrive before its body does, and the
    // reads may split the answers anywhere.
    while (status_lines(got) < 2 || !got.ends_with("probed")) {
        std::array<char, 4096> buffer{};
        got.append(buffer.data(), sound.socket.read_some(asio::buffer(buffer)));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got;
    // The first answer's body is "5", the size of "hello", and the next status line follows
    // without a byte between them, so the lengths are right on both sides.
    EXPECT_NE(got.find("\r\n\r\n5HTTP/1.1 200 "), std::string::npos) << got;
    EXPECT_EQ(*routes.probes, 1);
}

// A GET of /probe `bytes` long in all, its room filled with fields of
// `field_size` bytes; `bad` puts a field name holding a space first.
std::string head_of(std::size_t bytes, std::size_t field_size, bool bad) {
    std::string head = "GET /probe HTTP/1.1\r\nHost: x\r\n";
    if (bad) head += "Bad Name: x\r\n";
    // The two bytes kept back are for the CRLF added at the return, so the result is `bytes` long.
    // For 60,000 with fields of 1000 the start is 30 bytes, then come 59 fields of 1000 and one of
    // 968, which makes 59,998, and the empty line completes it.
    const std::size_t end = bytes - 2;  // the empty line
    for (int i = 0; head.size() < end; ++i) {
        // Five digits keep the name at 13 bytes for each field, and the running number makes the
        // names differ.
        const std::string name = fmt::format("X-Pad-{:05}: ", i);
        // The last field takes what is left, and is never shorter than its name.
        const std::size_t left = end - head.size();
        // `size` covers the whole line: name, value and CRLF. If taking field_size would leave
        // fewer than the 15 bytes a line needs without a value, this field takes the rest as well:
        // with 1010 left and fields of 1000, it becomes 1010.
        const std::size_t size = left < field_size + name.size() + 2 ? left : field_size;
        // The min keeps the unsigned subtraction from wrapping around when the room left is
        // smaller than a name and its CRLF.
        head += name + std::string(size - std::min(size, name.size() + 2), 'v') + "\r\n";
    }
    return head + "\r\n";
}

// The status line's code of the first answer, read up to its line's end.
std::string answered_status(Client& client) {
    std::string got;
    while (got.find("\r\n") == std::string::npos) {
        std::array<char, 4096> buffer{};
        boost::system::error_code error;
        const std::size_t n = client.socket.read_some(asio::buffer(buffer), error);
        // A close before the line is complete yields what came so far, so the comparison in the
        // test fails and shows it, where a throw would hide it.
        if (error) break;
        got.append(buffer.data(), n);
    }
    // 13 bytes are "HTTP/1.1 200 ", up to and including the space after the code, so the reason
    // phrase is left out of the comparison.
    return got.substr(0, std::min<std::size_t>(got.size(), 13));
}

TEST(Server, AHeadGetsTheSameAnswerWholeOrInPieces) {
    ProbedRoutes routes;
    Running running(routes.router(), quick_linger);
    // The bound lies between 65,536, still served, and 65,537, refused. Fields of 1000, 8000 and
    // 65,000 bytes cross it at different points of a line, so the verdict may depend neither on
    // the field that happens to cross nor on how full the server's buffer is.
    const struct Case {
        std::size_t bytes;
        std::size_t field_size;
        const char* status;
    } cases[] = {
        {60'000, 1000, "200"},   {65'536, 1000, "200"},  {65'536, 8000, "200"},  {65'536, 65'000, "200"},
        {65'537, 1000, "431"},   {65'537, 8000, "431"},  {65'537, 65'000, "431"}, {65'977, 1000, "431"},
        {69'600, 1000, "431"},   {65'590, 8000, "431"},  {200'000, 1000, "431"},
    };
    for (const auto& c : cases) {
        for (const bool bad : {false, true}) {
            const std::string head = head_of(c.bytes, c.field_size, bad);
            ASSERT_EQ(head.size(), c.bytes);
            // The bad name stands right behind the Host field, so it is met long before the bound.
            // It must win with 400 even when the head is also too long, whether the server sees 64
            // bytes at a time or everything at once.
            const std::string expected = fmt::format("HTTP/1.1 {} ", bad ? "400" : c.status);
            for (const std::size_t piece : {head.size(), std::size_t{64}}) {
                SCOPED_TRACE(fmt::format("{} bytes, fields of {}{}, in pieces of {}", c.bytes, c.field_size,
                                         bad ? ", a bad name first" : "", piece));
                Client client(running.port());
                // Turns off the delay that gathers small writes, without which the 64-byte pieces
                // could leave as one.
                client.socket.set_option(asio::ip::tcp::no_delay(true));
                boost::system::error_code error;
                // A refusal can come before the head is sent in full, so a failed write just ends
                // the sending; the answer is read afterwards. substr shortens the last piece by
                // itself.
                for (std::size_t at = 0; at < head.size() && !error; at += piece) {
                    asio::write(client.socket, asio::buffer(std::string_view(head).substr(at, piece)), error);
                    // So that the pieces arrive apart, not merged into one read.
                    if (piece < head.size()) std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                EXPECT_EQ(answered_status(client), expected);
            }
        }
    }
}

// Everything a client gets until the server closes, its bytes sent in
// pieces of `piece` (for as long as the server takes them).
std::string answers_to(std::uint16_t port, std::string_view bytes, std::size_t piece) {
    Client client(port);
    client.socket.set_option(asio::ip::tcp::no_delay(true));
    boost::system::error_code error;
    for (std::size_t at = 0; at < bytes.size() && !error; at += piece) {
        asio::write(client.socket, asio::buffer(bytes.substr(at, piece)), error);
        // So that the pieces arrive apart, not merged into one read.
        if (piece < bytes.size()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Ends the client's sending side only. The server sees the end of its input and closes once it
    // has answered, while the answers can still be read here. An error is ignored, since the
    // server may already have closed.
    client.socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    return client.until_closed(std::chrono::seconds(5)).value_or("still open");
}

TEST(Server, EmptyLinesBeforeARequestLineAreSkipped) {
    Running running(sample_router(), quick_linger);
    const std::string get = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
    // The body is 20 bytes, as declared. Its last field "x" has no value and is not one the form
    // asks for, so the answer is still a 200. If the empty lines were counted into the body or out
    // of it, the next request would start at the wrong byte.
    const std::string post = "POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 20\r\n\r\nemail=a&password=b&x";
    const std::string last = raw_request("GET", "/hello");
    const struct {
        const char* name;
        std::string bytes;
        /// The same requests without the empty lines, and how many they are.
        std::string plain;
        // Checked against the baseline itself, so that two equally wrong results, such as two
        // refusals, cannot pass as equal.
        std::size_t requests;
    } rows[] = {
        {"a CRLF before the first request", "\r\n" + last, last, 1},
        {"several", "\r\n\r\n\r\n\r\n" + last, last, 1},
        {"bare LFs among them", "\n\r\n\n" + last, last, 1},
        {"between two pipelined requests", get + "\r\n" + last, get + last, 2},
        {"after a POST body", post + "\r\n\r\n" + last, post + last, 2},
        {"before a POST", "\r\n" + post + last, post + last, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string plain = answers_to(running.port(), row.plain, row.plain.size());
        ASSERT_EQ(status_lines(plain), row.requests) << plain;
        ASSERT_TRUE(plain.starts_with("HTTP/1.1 200 ")) << plain;
        // One byte at a time puts a read boundary between CR and LF as well as between the empty
        // lines, where a parser that skips them has to keep its place.
        for (const std::size_t piece : {row.bytes.size(), std::size_t{1}}) {
            EXPECT_EQ(answers_to(running.port(), row.bytes, piece), plain) << "in pieces of " << piece;
        }
    }

    // They count toward the head's bound, and alone they ask for nothing.
    std::string crlfs;
    while (crlfs.size() < 70 * 1024) crlfs += "\r\n";
    // The piece of 1 MiB is larger than the request, so this reference answer comes from a single
    // write.
    const std::string too_large = answers_to(
        running.port(), "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 1 << 20);
    ASSERT_TRUE(too_large.starts_with("HTTP/1.1 431 ")) << too_large;
    // 70 KiB of empty lines exceed the head's bound of 65,536 bytes before the request line is
    // reached. The answer must match, byte for byte, the one to a single field of that size.
    for (const std::size_t piece : {crlfs.size() + last.size(), std::size_t{1024}}) {
        SCOPED_TRACE(fmt::format("in pieces of {}", piece));
        EXPECT_EQ(answers_to(running.port(), crlfs + last, piece), too_large);
    }
    // Three empty lines, five bytes in all, and then the end of input. No request was begun, so
    // the connection closes without an answer, not with a 400.
    for (const std::size_t piece : {std::size_t{5}, std::size_t{1}}) {
        EXPECT_EQ(answers_to(running.port(), "\r\n\n\r\n", piece), "") << "in pieces of " << piece;
    }
}

// CPU time of the whole process, the server's threads and the client's:
// what heads cost, whatever else the machine is doing.
double process_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Four times the fields cost about four times as much, never sixteen: a
// ratio, so that neither the machine nor the sanitizer sets the verdict.
TEST(Server, AHeadCostsLinearlyInItsFieldsWholeOrInPieces) {
    Running running(net::server::Router{});
    // The least CPU of a few rounds of heads of `fields` empty fields, sent
    // in pieces of `piece` bytes, each until its 404. Enough heads a round
    // that the clock's ticks are small beside them.
    const auto cost = [&](std::size_t fields, std::size_t piece) {
        std::string head = "GET /nothing HTTP/1.1\r\nHost: x\r\n";
        // Four bytes a field, the shortest there is. 16,000 of them with the rest of the head make
        // 64,034 bytes, just under the bound, so the costly case is still served as a 404 and not
        // cut short by a 431.
        for (std::size_t i = 0; i < fields; ++i) head += "a:\r\n";
        head += "\r\n";
        // The number of heads shrinks as they grow, so that a round sends 160,000 fields either
        // way: 40 heads of 4,000 or 10 of 16,000. The time is divided by the heads again below.
        const int heads = static_cast<int>(160'000 / fields);
        double least = std::numeric_limits<double>::infinity();
        for (int round = 0; round < 3; ++round) {
            const double start = process_cpu_seconds();
            for (int i = 0; i < heads; ++i) {
                Client client(running.port());
                client.socket.set_option(asio::ip::tcp::no_delay(true));
                for (std::size_t at = 0; at < head.size(); at += piece) {
                    asio::write(client.socket, asio::buffer(std::string_view(head).substr(at, piece)));
                }
                EXPECT_EQ(answered_status(client), "HTTP/1.1 404 ");
            }
            // Other work in the process can only add to the time, so the smallest of the three
            // rounds is the closest to the true cost.
            least = std::min(least, (process_cpu_seconds() - start) / heads);
        }
        return least;
    };
    for (const std::size_t piece : {std::size_t{65'536}, std::size_t{1024}}) {
        const double few = cost(4000, piece);
        const double many = cost(16'000, piece);
        // Linear work gives a ratio near 4, quadratic work one near 16. The limit of 8 leaves room
        // for noise on one side and still catches the other.
        EXPECT_LT(many / few, 8.0) << fmt::format("in pieces of {}: {:.2f} ms a head of 4,000 fields, {:.2f} ms of 16,000",
                                                  piece, few * 1e3, many * 1e3);
    }
}

TEST(Server, AnHttp11RequestNamesOneHostOrAnAbsoluteTarget) {
    net::server::Router router;
    router.route("/where", "GET", [](Request& request) -> asio::awaitable<Response> {
        // The handler reports the request as the server understood it, so the expected bodies show
        // both how many Host fields are left and which value won.
        const auto hosts = request.headers.all("Host");
        co_return Response::text(200, fmt::format("{} {} {} {}", hosts.size(), hosts.empty() ? "-" : hosts.front(),
                                                  request.path, request.query.value_or("-")));
    });
    auto probes = std::make_shared<std::atomic<int>>(0);
    router.route("/probe", "GET", [probes](Request&) -> asio::awaitable<Response> {
        ++*probes;
        co_return Response::text(200, "probed");
    });
    Running running(std::move(router), quick_linger);
    // Sent after each head: a refused head closes its connection before it.
    const std::string pipelined = "GET /probe HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        std::string head;
        const char* status;
        /// The body of the answer: "{Host fields} {first Host} {path} {query}".
        const char* body;
    } cases[] = {
        {"GET /where?a=1 HTTP/1.1\r\nHost: here\r\nConnection: close\r\n", "200", "1 here /where a=1"},
        {"GET /where HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n", "200", "1 [::1]:8080 /where -"},
        {"GET /where HTTP/1.1\r\nHost: localhost.\r\nConnection: close\r\n", "200", "1 localhost. /where -"},
        {"GET /where HTTP/1.1\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n", "400", ""},
        {"GET /where HTTP/1.0\r\nHost: a\r\nHost: b\r\n", "400", ""},
        {"GET /where HTTP/1.0\r\nConnection: close\r\n", "200", "0 - /where -"},
        {"GET http://there:8080/where?b=2 HTTP/1.1\r\nHost: here\r\nConnection: close\r\n", "200",
         "1 there:8080 /where b=2"},
        {"GET http://there/where HTTP/1.0\r\nConnection: close\r\n", "200", "1 there /where -"},
        {"GET http://there/where HTTP/1.1\r\n", "400", ""},
        {"GET http://user@there/where HTTP/1.1\r\nHost: here\r\n", "400", ""},
        {"GET http:///where HTTP/1.1\r\nHost: here\r\n", "400", ""},
        {"GET http://there:8x/where HTTP/1.1\r\nHost: here\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: a b\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: a/b\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: user@a\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: localhost:8x\r\n", "400", ""},
        {"GET /where HTTP/1.1\r\nHost: [::1\r\n", "400", ""},
        {"GET http://there/where HTTP/1.1\r\nHost: a b\r\n", "400", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        const bool refused = std::string_view(c.status) == "400";
        Client client(running.port());
        // Sent in the same write, so the probe already lies in the server's reach when the head is
        // refused. The rows that are served ask for the close themselves and need no such check.
        client.send(c.head + "\r\n" + (refused ? pipelined : ""));
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value()) << "still open";
        EXPECT_TRUE(got->starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << *got;
        // With an empty expected body this demands that the refusal ends right after its head.
        EXPECT_TRUE(got->ends_with(std::string("\r\n\r\n") + c.body)) << *got;
        EXPECT_EQ(status_lines(*got), 1u) << *got;
    }
    EXPECT_EQ(*probes, 0);
}

TEST(Server, AnHttp10ClientGetsNoContinueAndAStreamThatTheCloseEnds) {
    BodyRoutes routes;
    net::server::Router router = routes.router();
    router.route("/events", "GET", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.headers.add("Content-Type", "text/event-stream");
        response.stream = std::make_shared<LatePieces>(std::vector<std::string>{"a", "b"}, false);
        co_return response;
    });
    Running running(std::move(router), quick_linger);

    Client form(running.port());
    form.send("POST /form HTTP/1.0\r\nExpect: 100-continue\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 20\r\n\r\nemail=a&password=bcd");
    const auto answered = form.until_closed(std::chrono::seconds(5));
    ASSERT_TRUE(answered.has_value());
    // until_closed returns the bytes from the very start, so an interim 100 Continue would be seen
    // here. The body is sent without waiting, as such a client knows of no interim answer.
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 200 ")) << *answered;
    EXPECT_TRUE(answered->ends_with("\r\n\r\na|bcd|-")) << *answered;

    // A request to keep the connection alive changes nothing: without chunks or a length, the
    // close is the one thing that marks the end of the stream.
    for (const char* connection : {"", "Connection: keep-alive\r\n"}) {
        SCOPED_TRACE(connection);
        Client events(running.port());
        events.send(fmt::format("GET /events HTTP/1.0\r\n{}\r\n", connection));
        const auto streamed = events.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(streamed.has_value()) << "still open";
        const auto head_end = streamed->find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << *streamed;
        // Keeps the CRLF of the last field, so that the search for "connection: close\r\n"
        // succeeds even when that field comes last.
        const auto head = streamed->substr(0, head_end + 2);
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
        EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
        EXPECT_EQ(head.find("content-length"), std::string::npos) << head;
        EXPECT_NE(head.find("connection: close\r\n"), std::string::npos) << head;
        // The pieces stand bare, one behind the other. Chunk sizes or their line ends would show
        // up in this comparison.
        EXPECT_EQ(streamed->substr(head_end + 4), "ab");
    }
}

// Whichever of two clients is answered first, within 5 s.
Client* refused_one_of(Client& first, Client& second) {
    // A round looks at each client for 25 ms, so 100 rounds are the 5 s. readable() takes nothing
    // off the socket, so the caller can still read the whole refusal from the client returned.
    for (int tries = 0; tries < 100; ++tries) {
        if (first.readable(std::chrono::milliseconds(25))) return &first;
        if (second.readable(std::chrono::milliseconds(25))) return &second;
    }
    return nullptr;
}

// Carries the gate's header along with the length, so on /gated the sender counts as verified and
// may use the whole budget. `more` is for further fields, each with its own CRLF.
std::string declared_head(std::string_view path, std::size_t bytes, std::string_view more = "") {
    return post_head(path, fmt::format("X-Pass: 1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: {}\r\n{}",
                                       bytes, more));
}

TEST(Server, BodiesTakeTheBudgetAsTheyArriveAndPastItAre503AndTheirRoomComesBack) {
    constexpr std::size_t KiB = 1024;
    BodyRoutes routes;
    Running running(routes.router(), {.max_body_memory = 1024 * KiB, .linger_time = std::chrono::milliseconds(300)});

    // 700 KiB declared, 500 KiB of it sent: it holds what came, no more,
    // so 400 KiB declared still fits, and is answered.
    Client held(running.port());
    held.send(declared_head("/gated", 700 * KiB, "Expect: 100-continue\r\n"));
    // Reading the interim answer first makes sure the server has accepted the head before any of
    // the body is sent.
    EXPECT_EQ(read_some(held), "HTTP/1.1 100 Continue\r\n\r\n");
    held.send(std::string(500 * KiB, 'x'));
    Client fits(running.port());
    fits.send(declared_head("/gated", 400 * KiB) + std::string(400 * KiB, 'f'));
    expect_answer(fits, "409600");
    // A declared length past the room left is refused from its head.
    Client declared_over(running.port());
    // One KiB more than the whole budget, so it could not fit even if nothing else were held.
    declared_over.send(declared_head("/gated", 1025 * KiB));
    expect_no_room(declared_over);
    // No body needs no room.
    Client empty(running.port());
    empty.send(declared_head("/gated", 0));
    expect_answer(empty, "0");
    // The missing 200 KiB complete the 700, and 700 x 1024 is the 716800 answered. It fits because
    // the 400 KiB of the finished request have been given back.
    held.send(std::string(200 * KiB, 'x'));
    expect_answer(held, "716800");

    // Two declared bodies that each fit at their heads (100 Continue says
    // so) but not together: the one that crosses is refused part way, and
    // the other goes on once its room is back.
    std::array<Client, 2> pair{Client(running.port()), Client(running.port())};
    for (auto& client : pair) {
        client.send(declared_head("/gated", 600 * KiB, "Expect: 100-continue\r\n"));
        EXPECT_EQ(read_some(client), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    // Twice 550 KiB is 1100, past the 1024 of the budget, while neither body has reached its
    // declared 600. Which one crosses depends on how the reads interleave, so the test finds out
    // instead of assuming.
    for (auto& client : pair) client.send(std::string(550 * KiB, 'p'));
    const auto crossed = refused_one_of(pair[0], pair[1]);
    ASSERT_NE(crossed, nullptr) << "neither was refused";
    expect_no_room(*crossed);
    Client& other = crossed == &pair[0] ? pair[1] : pair[0];
    // The survivor's last 50 KiB fit only if the refused body's share has been returned. Its
    // answer is 600 x 1024 = 614400.
    other.send(std::string(50 * KiB, 'p'));
    expect_answer(other, "614400");
    // A chunked body likewise, once it crosses.
    Client chunked(running.port());
    chunked.send(post_head("/gated", "X-Pass: 1\r\nTransfer-Encoding: chunked\r\n"));
    const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 100 * KiB, std::string(100 * KiB, 'y'));
    // Eleven chunks of 100 KiB pass the budget of 1024 with the last one. No length was declared,
    // so nothing could be refused at the head, and no final chunk is sent.
    for (int i = 0; i < 11; ++i) chunked.send(chunk);
    expect_no_room(chunked);
    // The four are the bodies answered so far: the 400 KiB one, the empty one, the 700 KiB one and
    // the survivor of the pair. None of the refused reached the handler.
    EXPECT_EQ(*routes.handled, 4);

    // Every part went back: the whole budget fits one body now.
    Client whole(running.port());
    // Exactly the budget. A single KiB still held by one of the bodies before would turn this into
    // a 503.
    whole.send(declared_head("/gated", 1024 * KiB) + std::string(1024 * KiB, 'w'));
    expect_answer(whole, "1048576");
}

TEST(Server, StrangersBodiesHoldAQuarterOfTheBudgetAndLeaveTheRestToVerifiedCallers) {
    constexpr std::size_t KiB = 1024;
    BodyRoutes routes;
    Running running(routes.router(), {.max_body_memory = 1024 * KiB, .linger_time = std::chrono::milliseconds(300)});
    // Two unfinished strangers' bodies that pass their 256 KiB together:
    // one of them is refused part way, whichever crosses.
    const std::string stranger = post_head("/form", "Content-Type: application/x-www-form-urlencoded\r\n"
                                                    "Content-Length: 200000\r\n");
    Client first(running.port());
    // /form has no gate, so its callers count as strangers. 150 KiB of the declared 200,000 bytes
    // leaves the body unfinished, and its room taken, while the second one arrives.
    first.send(stranger + std::string(150 * KiB, 'a'));
    Client second(running.port());
    second.send(stranger + std::string(150 * KiB, 'b'));
    Client* crossed = refused_one_of(first, second);
    ASSERT_NE(crossed, nullptr) << "neither was refused";
    expect_no_room(*crossed);
    // The other holds more than 106 KiB, so a third stranger's 195 KiB
    // does not fit the share: its length alone says so.
    Client third(running.port());
    third.send(stranger);
    expect_no_room(third);
    // A verified caller has the rest: 700 KiB at once.
    Client verified(running.port());
    // 700 KiB fit beside whatever the stranger still holds, at most 256 of the 1024. A budget that
    // lumped the callers together under the strangers' share would refuse it.
    verified.send(declared_head("/gated", 700 * KiB) + std::string(700 * KiB, 'v'));
    expect_answer(verified, "716800");
    // The one handled is the verified body; no form was ever sent to its end.
    EXPECT_EQ(*routes.handled, 1);
}

TEST(Server, ABodyThatFallsBehindItsPaceIs408) {
    BodyRoutes routes;
    // 300 ms, and one more for every byte.
    Running running(routes.router(), {.linger_time = std::chrono::milliseconds(300),
                                      .body_time = std::chrono::milliseconds(300),
                                      .body_min_rate = 1000});
    Client trickled(running.port());
    trickled.send(post_head("/gated", "X-Pass: 1\r\nContent-Length: 1000\r\n"));
    // A byte every 50 ms earns 1 ms each: after six bytes about 300 ms have passed and 306 are
    // allowed, so the body falls behind around the seventh. The 1000 rounds are just an upper
    // bound.
    for (int sent = 0; sent < 1000; ++sent) {
        trickled.send("x");
        // Serves as the pause between bytes and as the look for the answer. Stopping at once also
        // avoids writing to a connection the server is closing.
        if (trickled.readable(std::chrono::milliseconds(50))) break;
    }
    const auto got = trickled.until_closed(std::chrono::seconds(5));
    ASSERT_TRUE(got.has_value()) << "still open";
    EXPECT_TRUE(got->starts_with("HTTP/1.1 408 ")) << *got;
    EXPECT_TRUE(got->ends_with("\r\n\r\nThe request body did not arrive in time")) << *got;
    EXPECT_NE(got->find("connection: close\r\n"), std::string::npos) << *got;

    // Well past the first 300 ms, but each piece earns two seconds more.
    Client paced(running.port());
    paced.send(post_head("/gated", "X-Pass: 1\r\nContent-Length: 20000\r\n"));
    // The first piece comes after 100 ms, within the opening 300. Its 2000 bytes at 1000 a second
    // add two seconds, so the ten pieces, about a second in all, stay far ahead.
    for (int piece = 0; piece < 10; ++piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        paced.send(std::string(2000, 'p'));
    }
    std::string answer;
    while (!answer.ends_with("20000")) answer += read_some(paced);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_EQ(*routes.handled, 1);
}

TEST(Server, ABodyIsCutWithA408AtItsTimeLimitHoweverWellPacedAndARouteMaySetALongerOne) {
    net::server::Router longer;
    longer.route("/upload", "POST", [](Request& request) -> asio::awaitable<Response> {
        co_return Response::text(200, std::to_string(request.body.size()));
    });
    // Laid on this router before the merge, so it lengthens the time for /upload and leaves /form
    // with the server's own 400 ms.
    longer.layer(net::server::body_time_limit(std::chrono::seconds(30)));
    net::server::Router router;
    router.route("/form", "POST", echo_form);
    router.merge(std::move(longer));
    router.layer(net::server::body_limit(4 * 1024 * 1024));
    // A pace no body here falls behind; only the limit of 400 ms can end one.
    Running running(std::move(router), {.linger_time = std::chrono::milliseconds(300),
                                        .body_time = std::chrono::seconds(30),
                                        .body_min_rate = 1,
                                        .body_time_limit = std::chrono::milliseconds(400)});
    const auto send_slowly = [&](std::string_view path) {
        // A Client holds an io_context, which can be neither copied nor moved, so it is returned
        // through a pointer.
        auto client = std::make_unique<Client>(running.port());
        client->send(post_head(path, "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 40\r\n"));
        // 40 bytes at 25 ms make at least a second, well past 400 ms and far below 30 s. The loop
        // leaves an early answer unread for the caller, as readable() only looks.
        for (int piece = 0; piece < 40 && !client->readable(std::chrono::milliseconds(25)); ++piece) {
            client->send("x");
        }
        return client;
    };
    auto form = send_slowly("/form");
    const auto cut = form->until_closed(std::chrono::seconds(5));
    ASSERT_TRUE(cut.has_value()) << "still open";
    EXPECT_TRUE(cut->starts_with("HTTP/1.1 408 ")) << *cut;
    EXPECT_NE(cut->find("connection: close\r\n"), std::string::npos) << *cut;

    // Sent in the same way and at the same pace as the form, so the different result can come only
    // from the route's own limit.
    auto upload = send_slowly("/upload");
    std::string answer;
    while (!answer.ends_with("\r\n\r\n40")) answer += read_some(*upload);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
}

// Pieces of 64 KiB for ever, until stopped.
class EndlessPieces final : public net::server::BodyStream {
public:
    // The flag is shared with the test, which can still read it when the stream itself is gone.
    explicit EndlessPieces(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    asio::awaitable<std::optional<std::string>> next() override {
        // Never waits, so the stream is held up by nothing but the writes to the client. Once
        // stopped, it ends at the next call.
        if (*stopped_) co_return std::nullopt;
        co_return std::string(64 * 1024, 'e');
    }
    void stop() override { *stopped_ = true; }

private:
    std::shared_ptr<std::atomic<bool>> stopped_;
};

TEST(Server, AnAnswerThatIsNotTakenEndsItsConnectionAndNoRequestAfterItIsRead) {
    auto probes = std::make_shared<std::atomic<int>>(0);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    net::server::Router router;
    router.route("/hello", "GET", hello);
    router.route("/big", "GET", [](Request&) -> asio::awaitable<Response> {
        // 32 MiB are meant to be far more than the socket buffers take from a client that reads
        // nothing, so that the write stalls and the 300 ms limit decides.
        co_return Response::text(200, std::string(32 * 1024 * 1024, 'b'));
    });
    router.route("/probe", "GET", [probes](Request&) -> asio::awaitable<Response> {
        ++*probes;
        co_return Response::text(200, "probed");
    });
    router.route("/events", "GET", [stopped](Request&) -> asio::awaitable<Response> {
        Response response;
        response.headers.add("Content-Type", "text/event-stream");
        response.stream = std::make_shared<EndlessPieces>(stopped);
        co_return response;
    });
    // One connection at a time: a new client is served only once the one
    // that reads nothing has been closed.
    Running running(std::move(router), {.max_connections = 1, .write_timeout = std::chrono::milliseconds(300)});
    // Tries up to 200 times with 50 ms between, as the one place may still be taken. A try that is
    // closed without the answer, or not answered in 5 s, counts as not yet served and goes round
    // again.
    const auto served_after = [&](std::string_view what) {
        SCOPED_TRACE(what);
        for (int tries = 0; tries < 200; ++tries) {
            Client next(running.port());
            next.send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            if (next.until_closed(std::chrono::seconds(5)).value_or("").ends_with("\r\n\r\nhello")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    {
        Client pipelining(running.port());
        // The probe is sent right behind the request for the big answer, so it is waiting to be
        // read. A server that carried on after giving up on the write would run it and raise the
        // count.
        pipelining.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
        // Called while the silent client is still in scope: its socket stays open, so the place
        // can become free only by the server's own doing.
        EXPECT_TRUE(served_after("an answer never read"));
    }
    EXPECT_EQ(*probes, 0);
    {
        Client listener(running.port());
        listener.send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(served_after("an event stream never read"));
    }
    // The server has to call stop() on a stream it abandons, or the source behind it would go on
    // without a reader.
    EXPECT_TRUE(*stopped);
}

TEST(Server, OnlyOriginAndHttpAbsoluteTargetsAreServed) {
    ProbedRoutes routes;
    Running running(routes.router(), quick_linger);
    struct Case {
        std::string head;
        const char* status;
    } cases[] = {
        {"GET /probe?x=1 HTTP/1.1\r\nHost: x\r\n", "200"},
        {"GET http://x/probe HTTP/1.1\r\nHost: x\r\n", "200"},
        {"GET HTTPS://x/probe HTTP/1.1\r\nHost: y\r\n", "200"},
        {"GET ftp://x/probe HTTP/1.1\r\nHost: x\r\n", "400"},
        {"GET ws://x/probe HTTP/1.1\r\nHost: x\r\n", "400"},
        {"GET http://x#/probe HTTP/1.1\r\nHost: x\r\n", "400"},
        {"GET /probe#x HTTP/1.1\r\nHost: x\r\n", "400"},
        {"GET x:80 HTTP/1.1\r\nHost: x\r\n", "400"},
        {"POST x:443 HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n", "400"},
        {"GET probe HTTP/1.1\r\nHost: x\r\n", "400"},
        {"GET * HTTP/1.1\r\nHost: x\r\n", "400"},
        {"CONNECT x:443 HTTP/1.1\r\nHost: x:443\r\n", "501"},
        {"CONNECT /probe HTTP/1.1\r\nHost: x\r\n", "501"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        Client client(running.port());
        // Asks for the close on each request, so the served rows end as the refused ones do and
        // until_closed can collect either. The last CRLF is the empty line that the heads above
        // leave out.
        client.send(c.head + "Connection: close\r\n\r\n");
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value()) << "still open";
        EXPECT_TRUE(got->starts_with(fmt::format("HTTP/1.1 {} ", c.status))) << *got;
        EXPECT_NE(got->find("connection: close\r\n"), std::string::npos) << *got;
    }
    // Three rows expect a 200 and each ran the probe once; none of the refused targets was routed
    // to it.
    EXPECT_EQ(*routes.probes, 3);
}

}  // namespace
