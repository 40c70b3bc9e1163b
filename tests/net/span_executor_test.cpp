/*
 * Runs coroutines on executors wrapped by net::in_span and reads the captured JSON log back, to
 * check that a record carries the span of the request that wrote it, whichever thread it came
 * from. Two coroutines share one runtime and one sink, and their futures are waited for before the
 * records are read. A second test covers equality and the execution context of the wrapped
 * executor.
 */
#include "net/span_executor.hpp"

#include "net/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// Inside a namespace the alias hides ::log from <cmath>.
namespace log = base::log;

std::uint64_t thread_number() {
    return std::hash<std::thread::id>{}(std::this_thread::get_id());
}

// Hops between I/O threads (timers) and the blocking pool, logging at each stop.
asio::awaitable<void> hop_around(net::Runtime& runtime) {
    // Three records a round for four rounds give the 12 events the test expects of each request.
    for (int round = 0; round < 4; ++round) {
        log::info("test", "before the timer", {{"thread", thread_number()}});
        asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
        co_await timer.async_wait(asio::use_awaitable);
        log::info("test", "after the timer", {{"thread", thread_number()}});
        co_await runtime.pools().blocking.run([] { log::info("test", "in the pool", {{"thread", thread_number()}}); });
    }
}

TEST(SpanExecutor, ASpanFollowsItsCoroutineAcrossThreads) {
    auto sink = std::make_shared<log::CaptureSink>();
    log::ScopedLogger scope(log::Config{*log::Filter::parse("test=info"), log::Format::json, false, sink});
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 2});

    // Two requests at once on the same threads: neither may see the other's span.
    std::vector<std::future<void>> running;
    for (const char* request : {"a", "b"}) {
        // This span goes out of scope with each pass, while its coroutine may still be running.
        const auto span = log::span(log::Level::info, "test", "request", {{"request", request}});
        running.push_back(asio::co_spawn(net::in_span(runtime.executor(), span), hop_around(runtime), asio::use_future));
    }
    // Waits for both coroutines, so that all their records are in the sink, and rethrows what they
    // threw.
    for (auto& done : running) {
        done.get();
    }
    EXPECT_FALSE(log::Span::current().is_enabled());

    std::map<std::string, std::set<std::uint64_t>> threads;
    std::map<std::string, int> events;
    for (const auto& record : sink->records()) {
        const auto line = nlohmann::json::parse(record);
        ASSERT_TRUE(line.contains("span")) << record;
        // A second entry would mean that the other request's span had leaked in.
        EXPECT_EQ(line["spans"].size(), 1u) << record;
        const std::string request = line["span"]["request"];
        threads[request].insert(line["fields"]["thread"].get<std::uint64_t>());
        ++events[request];
    }
    EXPECT_EQ(events, (std::map<std::string, int>{{"a", 12}, {"b", 12}}));
    for (const auto& [request, seen] : threads) {
        // One I/O thread and one pool thread already make two.
        EXPECT_GE(seen.size(), 2u) << request << " never changed threads";
    }
}

TEST(SpanExecutor, KeepsTheInnerExecutorsIdentity) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    const auto span = log::span(log::Level::info, "test", "request");
    const auto a = net::in_span(runtime.executor(), span);
    EXPECT_TRUE(a == net::in_span(runtime.executor(), span));
    // The span is the same, but the inner executor differs.
    EXPECT_FALSE(a == net::in_span(runtime.main_executor(), span));
    EXPECT_EQ(&asio::query(a, asio::execution::context), &asio::query(runtime.executor(), asio::execution::context));
}

}  // namespace
