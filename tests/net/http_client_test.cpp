#include "net/http_client.hpp"

#include "base/text.hpp"
#include "net/descriptor_shortage.hpp"
#include "net/runtime.hpp"
#include "net/socket_audit.hpp"
#include "support/captured_log.hpp"
#include "support/closed_port.hpp"
#include "support/fake_tracker.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <stdexcept>

namespace asio = boost::asio;
using namespace std::chrono_literals;
using support::FakeTracker;
using support::Reply;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

class HttpClientTest : public ::testing::Test {
protected:
    net::Response fetch(net::Request request) { return runtime.run(client.send(std::move(request))); }

    net::Request get(std::string target, std::vector<net::Header> headers = {}) {
        return {net::Method::get, tracker.base_url() + target, std::move(headers), {}};
    }

    // The fields the server saw, without the transport ones.
    static Fields caller_fields(const support::Recorded& recorded) {
        Fields fields;
        for (const auto& [name, value] : recorded.headers) {
            const auto lower = base::text::ascii_lower(name);
            if (lower != "host" && lower != "content-length") {
                fields.emplace_back(name, value);
            }
        }
        return fields;
    }

    net::Runtime runtime{{.io_threads = 2, .blocking_threads = 2}};
    FakeTracker tracker;
    net::HttpClient client{net::HttpEngine(runtime.executor())};
};

TEST_F(HttpClientTest, SendsOnlyTheCallersHeadersAndTheBody) {
    struct Case {
        net::Method method;
        std::vector<net::Header> headers;
        std::string body;
    };
    const std::vector<Case> cases = {
        {net::Method::get, {}, {}},
        {net::Method::get,
         {{"Authorization", "Bearer secret-token", true}, {"Accept", "application/json"}, {"X-Empty", ""}},
         {}},
        {net::Method::post, {{"Accept", "application/json"}, {"Content-Type", "application/json"}}, R"({"a":1})"},
        {net::Method::post, {}, {}},
        // Large enough that libcurl would otherwise announce Expect: 100-continue.
        {net::Method::post, {{"Content-Type", "text/plain"}}, std::string(2 << 20, 'x')},
        {net::Method::delete_, {{"Accept", "application/json"}}, {}},
    };
    for (const auto& c : cases) {
        tracker.clear_journal();
        const auto response = fetch({c.method, tracker.base_url() + "/api/h", c.headers, c.body});
        EXPECT_EQ(response.status, 404);

        const auto journal = tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        const auto& seen = journal[0];
        SCOPED_TRACE(seen.method + " with " + std::to_string(c.headers.size()) + " headers");
        EXPECT_EQ(seen.method, net::method_name(c.method));
        Fields expected;
        for (const auto& header : c.headers) {
            expected.emplace_back(header.name, header.value);
        }
        EXPECT_EQ(caller_fields(seen), expected);
        EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(tracker.port()));
        if (c.method == net::Method::post) {
            EXPECT_EQ(seen.header("Content-Length"), std::to_string(c.body.size()));
        } else {
            EXPECT_EQ(seen.header("Content-Length"), std::nullopt);
        }
        EXPECT_TRUE(seen.body == c.body);
    }
}

TEST_F(HttpClientTest, HandsBackStatusHeadersAndBody) {
    tracker.on("GET", "/api/users/me",
               Reply::json(201, R"({"login":"ann"})").header("X-Twice", "first").header("x-twice", "second"));
    const auto response = fetch(get("/api/users/me"));
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"login":"ann"})");
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.header("X-TWICE"), "first");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
    EXPECT_EQ(response.url, tracker.base_url() + "/api/users/me");
}

TEST_F(HttpClientTest, SendsTargetsExactlyAsWritten) {
    for (const std::string target : {"/api/a/%2E%2E/b?x=1", "/a/../b", "/a/./b//c", "/q?fields=id,name(x)&q=a%20b%2Fc"}) {
        tracker.clear_journal();
        fetch(get(target));
        const auto journal = tracker.journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].target, target);
    }
}

TEST_F(HttpClientTest, ReusesOneConnectionForSequentialRequests) {
    tracker.on("GET", "/a", Reply::json(200, "{}"));
    fetch(get("/a"));
    fetch(get("/a"));
    const auto journal = tracker.journal();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].connection, journal[1].connection);
}

TEST_F(HttpClientTest, RunsManyRequestsAtOnceFromSeveralThreads) {
    constexpr int count = 8;
    // Delayed replies keep every request open, so none can wait for another's connection.
    tracker.on("GET", "/slow", Reply::json(200, "{}").after(300ms), support::Match::path);
    std::vector<std::future<std::future<net::Response>>> starts;
    for (int i = 0; i < count; ++i) {
        starts.push_back(std::async(std::launch::async, [this, i] {
            return asio::co_spawn(runtime.executor(), client.send(get("/slow?i=" + std::to_string(i))),
                                  asio::use_future);
        }));
    }
    for (auto& start : starts) {
        EXPECT_EQ(start.get().get().status, 200);
    }
    std::set<std::uint64_t> connections;
    for (const auto& request : tracker.journal()) {
        connections.insert(request.connection);
    }
    EXPECT_EQ(tracker.journal().size(), std::size_t{count});
    EXPECT_GT(connections.size(), 1u);
}

TEST_F(HttpClientTest, BodyThatBreaksOffIsABodyError) {
    for (unsigned status : {200u, 500u}) {
        tracker.on("GET", "/broken", Reply::broken_body(status, R"({"partial":)", 100));
        try {
            fetch(get("/broken"));
            ADD_FAILURE() << "no error for status " << status;
        } catch (const net::BodyError& error) {
            EXPECT_EQ(error.status(), status);
            EXPECT_FALSE(error.timed_out());
            ASSERT_FALSE(error.headers().empty());
            EXPECT_EQ(error.headers().front().name, "Content-Type");
        }
    }
}

// The hold hears of the room a body in memory grows to before it is taken,
// and what it throws ends the transfer and comes out as it is.
TEST_F(HttpClientTest, ABodyInMemoryTellsItsHoldOfTheRoomItTakes) {
    const std::string body(std::size_t{1} << 20, 'x');
    tracker.on("GET", "/large", Reply::json(200, body));
    std::size_t told = 0;
    auto request = get("/large");
    request.hold = [&told](std::size_t bytes) { told += bytes; };
    const auto response = fetch(std::move(request));
    EXPECT_EQ(response.body.size(), body.size());
    EXPECT_GE(told, body.size());
    EXPECT_LE(told, response.body.capacity());

    struct Refused : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    auto refused = get("/large");
    refused.hold = [&told](std::size_t bytes) {
        if ((told += bytes) > (std::size_t{512} << 10)) throw Refused("no room");
    };
    told = 0;
    EXPECT_THROW(fetch(std::move(refused)), Refused);
}

TEST_F(HttpClientTest, NoAnswerIsANoAnswerError) {
    tracker.on("GET", "/drop", Reply::no_answer());
    EXPECT_THROW(fetch(get("/drop")), net::NoAnswerError);
    EXPECT_EQ(tracker.journal().size(), 1u);

    // Nobody listens: a port just given back could be another test's server
    // by now, and the request a stray entry in its journal.
    const support::ClosedPort closed;
    const std::string closed_url = fmt::format("http://127.0.0.1:{}/x", closed.port());
    EXPECT_THROW(fetch({net::Method::get, closed_url, {}, {}}), net::NoAnswerError);

    // The client stays usable.
    EXPECT_EQ(fetch(get("/other")).status, 404);
}

// A tracker that is up, reached while the process has no descriptor to
// spare: for the socket, or for its watch's duplicate. The failure says so,
// not that the peer refused, and a warning marks each run of such failures.
TEST_F(HttpClientTest, ASocketWithoutDescriptorsFailsSayingSo) {
    using Call = net::testing::DescriptorShortage::Call;
    const support::CapturedLog log("net::http=warn");
    // Each request needs a socket of its own.
    tracker.otherwise(Reply::json(200, "{}").closing());
    const auto failure_without = [&](Call call) -> std::string {
        const net::testing::DescriptorShortage shortage(call);
        try {
            fetch(get("/x"));
            return "(answered)";
        } catch (const net::NoAnswerError& error) {
            return error.what();
        }
    };
    const std::string out_of_descriptors = "could not open a socket: out of file descriptors (Too many open files)";
    for (const Call call : {Call::socket, Call::socket_duplicate}) {
        SCOPED_TRACE(testing::Message() << "failing call " << static_cast<int>(call));
        EXPECT_EQ(failure_without(call), out_of_descriptors);
    }
    EXPECT_EQ(fetch(get("/x")).status, 200);  // a socket opened again: the run is over
    EXPECT_EQ(failure_without(Call::socket), out_of_descriptors);
    EXPECT_EQ(tracker.journal().size(), 1u);

    std::vector<std::string> warnings;
    for (const auto& event : log.events()) {
        warnings.push_back(event["fields"]["message"].get<std::string>() + " (" +
                           event["fields"].value("error", std::string()) + ")");
    }
    const std::string warning = "out of file descriptors; requests that need a new connection fail (Too many open files)";
    EXPECT_EQ(warnings, (std::vector<std::string>{warning, warning}));
}

TEST_F(HttpClientTest, NeverResendsARequestWhoseReusedConnectionDied) {
    // The server reads each request and then drops the connection: had
    // libcurl sent it again on a fresh connection, the write would be done twice.
    tracker.on("GET", "/warm", Reply::json(200, "{}"));
    for (const auto method : {net::Method::post, net::Method::delete_, net::Method::get}) {
        SCOPED_TRACE(std::string(net::method_name(method)));
        fetch(get("/warm"));
        tracker.clear_journal();
        tracker.on(std::string(net::method_name(method)), "/drop", Reply::no_answer());
        EXPECT_THROW(fetch({method, tracker.base_url() + "/drop", {}, {}}), net::NoAnswerError);
        EXPECT_EQ(tracker.journal().size(), 1u);
    }
}

TEST_F(HttpClientTest, TimeOutBeforeTheAnswerIsANoAnswerError) {
    net::HttpClient quick(net::HttpEngine(runtime.executor()), {.timeout = 300ms});
    tracker.on("GET", "/slow", Reply::json(200, "{}").after(5s));
    try {
        runtime.run(quick.send(get("/slow")));
        ADD_FAILURE() << "no time-out";
    } catch (const net::NoAnswerError& error) {
        EXPECT_TRUE(error.timed_out());
    }
}

TEST_F(HttpClientTest, RefusesWhatMustNotBeSent) {
    const std::vector<net::Request> refused = {
        {net::Method::get, "ftp://127.0.0.1:" + std::to_string(tracker.port()) + "/x", {}, {}},
        {net::Method::get, "file:///etc/passwd", {}, {}},
        {net::Method::get, "gopher://127.0.0.1:" + std::to_string(tracker.port()) + "/x", {}, {}},
        get("/x", {{"Authorization", "Bearer a\r\nX-Injected: yes", true}}),
        get("/x", {{"X-Bad", "a\nb"}}),
        get("/x", {{"Bad Name", "v"}}),
        get("/x", {{"", "v"}}),
        {net::Method::get, tracker.base_url() + "/x", {}, "a GET with a body"},
    };
    for (const auto& request : refused) {
        SCOPED_TRACE(request.url);
        try {
            fetch(request);
            ADD_FAILURE() << "sent";
        } catch (const net::NoAnswerError& error) {
            EXPECT_THAT(error.what(), ::testing::Not(::testing::HasSubstr("Bearer")));
        }
    }
    EXPECT_TRUE(tracker.journal().empty());
}

TEST_F(HttpClientTest, FollowsOnlySameOriginGetRedirectsWhenAsked) {
    FakeTracker elsewhere;
    tracker.on("GET", "/here", Reply::status(302).header("Location", "/there?x=1"));
    tracker.on("GET", "/away", Reply::status(301).header("Location", elsewhere.base_url() + "/there"));
    tracker.on("POST", "/here", Reply::status(307).header("Location", "/there"));
    tracker.on("GET", "/there?x=1", Reply::json(200, "{}"));
    tracker.on("GET", "/loop", Reply::status(302).header("Location", "/loop"));

    struct Case {
        net::Method method;
        std::string target;
        net::Redirects redirects;
        std::uint16_t status;
    };
    const std::vector<Case> cases = {
        {net::Method::get, "/here", net::Redirects::same_origin_get, 200},
        {net::Method::get, "/here", net::Redirects::none, 302},
        {net::Method::get, "/away", net::Redirects::same_origin_get, 301},
        {net::Method::post, "/here", net::Redirects::same_origin_get, 307},
        {net::Method::get, "/loop", net::Redirects::same_origin_get, 302},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        tracker.clear_journal();
        net::Request request{c.method, tracker.base_url() + c.target, {{"Authorization", "Bearer t", true}}, {}};
        request.redirects = c.redirects;
        const auto response = fetch(request);
        EXPECT_EQ(response.status, c.status);
        for (const auto& seen : tracker.journal()) {
            EXPECT_EQ(seen.header("Authorization"), "Bearer t");
        }
        if (c.status == 200) {
            EXPECT_EQ(response.url, tracker.base_url() + "/there?x=1");
            EXPECT_EQ(tracker.journal().size(), 2u);
        }
    }
    EXPECT_TRUE(elsewhere.journal().empty());
}

// What a caller learns of a request that went out: a write may then have
// been acted on, whatever came of its answer.
TEST_F(HttpClientTest, OnSentTellsEachTimeTheRequestGoesOut) {
    tracker.on("GET", "/here", Reply::status(302).header("Location", "/there"));
    tracker.on("GET", "/there", Reply::json(200, "{}"));
    tracker.on("POST", "/drop", Reply::no_answer());
    const support::ClosedPort closed;
    struct Case {
        net::Request request;
        int sent;
        bool answered;
    };
    std::vector<Case> cases;
    cases.push_back({get("/there"), 1, true});
    cases.push_back({get("/here"), 2, true});
    cases.back().request.redirects = net::Redirects::same_origin_get;
    cases.push_back({{net::Method::post, tracker.base_url() + "/drop", {}, "{}"}, 1, false});
    cases.push_back({{net::Method::get, fmt::format("http://127.0.0.1:{}/x", closed.port()), {}, {}}, 0, false});
    for (auto& c : cases) {
        SCOPED_TRACE(c.request.url);
        auto sent = std::make_shared<std::atomic<int>>(0);
        c.request.on_sent = [sent] { ++*sent; };
        if (c.answered) {
            EXPECT_EQ(fetch(std::move(c.request)).status, 200);
        } else {
            EXPECT_THROW(fetch(std::move(c.request)), net::NoAnswerError);
        }
        EXPECT_EQ(*sent, c.sent);
    }

    // Nothing may cross libcurl: an observer that throws keeps the request from going out.
    tracker.clear_journal();
    auto refusing = get("/there");
    refusing.on_sent = [] { throw std::runtime_error("no"); };
    EXPECT_THROW(fetch(std::move(refusing)), net::NoAnswerError);
    EXPECT_TRUE(tracker.journal().empty());
}

TEST_F(HttpClientTest, CancelledOrAbandonedRequestsEnd) {
    using namespace asio::experimental::awaitable_operators;
    tracker.on("GET", "/never", Reply::json(200, "{}").after(60s));

    // The timer wins; the request must be withdrawn rather than waited for.
    auto winner = runtime.run([&]() -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        auto result = co_await (client.send(get("/never")) || timer.async_wait(asio::use_awaitable));
        co_return result.index();
    }());
    EXPECT_EQ(winner, 1u);
    EXPECT_EQ(fetch(get("/after")).status, 404);

    // A client that goes away ends what it still has in flight.
    auto doomed = std::make_unique<net::HttpClient>(net::HttpEngine(runtime.executor()));
    auto pending = asio::co_spawn(runtime.executor(), doomed->send(get("/never")), asio::use_future);
    while (tracker.requests("GET", "/never").size() < 2) {
        std::this_thread::sleep_for(10ms);
    }
    doomed.reset();
    try {
        pending.get();
        ADD_FAILURE() << "no error";
    } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::operation_aborted);
    }
}

TEST(HttpEngine, OnTheMainLoopItServesTheMainTaskAloneOverOneConnection) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    FakeTracker tracker;
    tracker.otherwise(Reply::json(200, "{}"));
    const net::HttpEngine engine(runtime.main_executor());
    const auto caller = std::this_thread::get_id();
    for (int round = 0; round < 2; ++round) {
        // A fresh client handle each round, as a tool call would make.
        const net::HttpClient client(engine);
        const auto statuses = runtime.run([&]() -> asio::awaitable<std::vector<std::uint16_t>> {
            std::vector<std::uint16_t> seen;
            for (int i = 0; i < 3; ++i) {
                net::Request request{net::Method::get, tracker.base_url() + "/a", {}, {}};
                const auto response = co_await client.send(std::move(request));
                seen.push_back(response.status);
                EXPECT_EQ(std::this_thread::get_id(), caller);
            }
            co_return seen;
        }());
        EXPECT_EQ(statuses, (std::vector<std::uint16_t>{200, 200, 200}));
    }
    EXPECT_EQ(tracker.journal().size(), 6u);
    EXPECT_EQ(tracker.connections(), 1u);
}

// Spread over loops, a request goes through the part of the loop awaiting
// it: each loop keeps its own connection, and a caller on none of them uses
// the first loop's.
TEST(HttpEngine, OverSeveralLoopsEachLoopKeepsItsOwnConnection) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    FakeTracker tracker;
    tracker.otherwise(Reply::json(200, "{}"));
    const auto loops = runtime.io_executors();
    const net::HttpClient client{net::HttpEngine(loops)};
    const auto two_requests = [&]() -> asio::awaitable<void> {
        const auto thread = std::this_thread::get_id();
        for (int i = 0; i < 2; ++i) {
            net::Request request{net::Method::get, tracker.base_url() + "/a", {}, {}};
            const auto response = co_await client.send(std::move(request));
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(std::this_thread::get_id(), thread);
        }
    };
    for (const auto& loop : loops) {
        asio::co_spawn(loop, two_requests(), asio::use_future).get();
    }
    runtime.run(two_requests());
    EXPECT_EQ(tracker.journal().size(), 6u);
    EXPECT_EQ(tracker.connections(), 2u);
}

// The lanes of the test below: each throws when what it sends is not
// answered as it should be.
asio::awaitable<void> cut_short(const net::HttpClient& client, std::string url, int rounds) {
    using namespace asio::experimental::awaitable_operators;
    for (int i = 0; i < rounds; ++i) {
        // From at once to well after the request went out: while it
        // connects, while it is sent and while it waits for its answer.
        static constexpr int waits_ms[] = {0, 1, 2, 3, 5, 8, 15, 40};
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(waits_ms[i % 8]));
        net::Request request{net::Method::get, url, {}, {}};  // named: g++ 12 frees a braced one twice here
        const auto first = co_await (client.send(std::move(request)) || timer.async_wait(asio::use_awaitable));
        if (first.index() == 0) {
            throw std::runtime_error("a request meant to be cut short was answered");
        }
    }
}

asio::awaitable<void> served(const net::HttpClient& client, std::string url, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        net::Request request{net::Method::get, url, {}, {}};
        const auto response = co_await client.send(std::move(request));
        if (response.status != 200) {
            throw std::runtime_error(fmt::format("a request was answered {}", response.status));
        }
    }
}

// Plain connections bound to `loop` and opened from the coroutine's own
// thread, so that their registrations with the loop can come at any moment
// of the loop's own work.
asio::awaitable<void> exchanged(asio::any_io_executor loop, std::uint16_t port, int rounds) {
    const std::string request = support::raw_request("GET", "/fast");
    for (int i = 0; i < rounds; ++i) {
        asio::ip::tcp::socket socket(loop);
        co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        std::string answer;
        const auto [end, size] =
            co_await asio::async_read(socket, asio::dynamic_buffer(answer), asio::as_tuple(asio::use_awaitable));
        if (end != asio::error::eof || !answer.starts_with("HTTP/1.1 200")) {
            throw std::runtime_error("a plain connection was not answered");
        }
    }
}

// libcurl closes the sockets of transfers cut short (7.88 closes some of
// them itself, without the close callback, and reports them to the engine
// after closing them) while other transfers and other connections on the
// same loop open sockets that take the numbers freed. Every socket of the
// engine must be out of the loop before it closes, no deregistration may
// name a closed number, and everything else must be served: the requests'
// time-outs are far past the test's own deadline, so one whose
// registration was taken away would stall the test rather than fail alone.
TEST(HttpEngine, SocketsLeaveTheLoopBeforeTheyCloseWhileTransfersAreCutShort) {
    FakeTracker tracker;
    tracker.on("GET", "/slow", Reply::json(200, "{}").after(10min));
    tracker.on("GET", "/fast", Reply::json(200, "{}"));
    FakeTracker other;  // the peer of the loop's plain connections
    other.on("GET", "/fast", Reply::json(200, "{}"));
    const net::testing::SocketAudit audit(tracker.port());
    {
        net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
        const auto loops = runtime.io_executors();
        auto client = std::make_optional<net::HttpClient>(net::HttpEngine(loops[0]),
                                                          net::HttpClient::Options{.timeout = 10min});
        const auto failures = runtime.run([&]() -> asio::awaitable<std::vector<std::string>> {
            using namespace asio::experimental::awaitable_operators;
            constexpr int rounds = 48;
            using Lane = decltype(asio::co_spawn(loops[1], std::declval<asio::awaitable<void>>(), asio::deferred));
            std::vector<Lane> lanes;
            for (int i = 0; i < 8; ++i) {
                lanes.push_back(asio::co_spawn(loops[1], cut_short(*client, tracker.base_url() + "/slow", rounds),
                                               asio::deferred));
            }
            for (int i = 0; i < 4; ++i) {
                lanes.push_back(asio::co_spawn(loops[1], served(*client, tracker.base_url() + "/fast", rounds),
                                               asio::deferred));
                lanes.push_back(asio::co_spawn(loops[1], exchanged(loops[0], other.port(), rounds), asio::deferred));
            }
            asio::steady_timer deadline(co_await asio::this_coro::executor, 5min);
            const auto ended = co_await (asio::experimental::make_parallel_group(std::move(lanes))
                                             .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable) ||
                                         deadline.async_wait(asio::use_awaitable));
            if (ended.index() == 1) {
                co_return std::vector<std::string>{"the load stalled"};
            }
            std::vector<std::string> texts;
            for (const auto& failure : std::get<1>(std::get<0>(ended))) {
                try {
                    if (failure) {
                        std::rethrow_exception(failure);
                    }
                } catch (const std::exception& error) {
                    texts.push_back(error.what());
                }
            }
            co_return texts;
        }());
        EXPECT_THAT(failures, ::testing::IsEmpty());

        // The engine closes its sockets when it goes, cached connections included.
        client.reset();
        for (int i = 0; i < 3000 && audit.open_descriptors() > 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(audit.open_descriptors(), 0);
    }
    const auto counts = audit.counts();
    EXPECT_GT(counts.sockets, 4u);
    EXPECT_EQ(counts.closed_registered, 0u);
    EXPECT_EQ(counts.late_deregistrations, 0u);
}

TEST(SameOrigin, ComparesSchemeHostAndPort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://host/a", "http://HOST:80/b?c", true},
        {"https://host/a", "https://host:443/", true},
        {"https://host/a", "http://host/a", false},
        {"http://host:8080/", "http://host:8081/", false},
        {"http://host/", "http://other/", false},
        {"http://user:pw@host/", "http://host/", true},
        {"not a url", "not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
    }
}

}  // namespace
