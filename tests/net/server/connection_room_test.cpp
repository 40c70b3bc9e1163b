// The listener at its connection bound, and a stream whose client goes: the
// connection waiting longest for a request makes room for a newcomer once
// it has waited the time set, one busy with a request or that answered a
// moment ago never does, and a stream waiting for its next piece is told at
// once when its client has gone.

#include "net/server/server.hpp"

#include "net/async_queue.hpp"
#include "net/runtime.hpp"
#include "net/server/server_fixture.hpp"
#include "support/raw_http.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;

using namespace net::server::testing;

namespace {

constexpr std::string_view room_hello = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
constexpr std::string_view room_wait = "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n";

// Room is made at once: what these tests show is which connection makes it.
constexpr auto at_once = std::chrono::milliseconds(0);

// Polls until `done` holds; false past a bound far beyond any step here.
template <class Done>
bool eventually(Done done) {
    for (int turn = 0; turn < 1000 && !done(); ++turn) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// /hello answers at once; /wait once released, counting those waiting.
struct Routes {
    std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);

    net::server::Router router() const {
        net::server::Router router;
        router.route("/hello", "GET", [](Request&) -> asio::awaitable<Response> {
            co_return Response::text(200, "hello");
        });
        router.route("/wait", "GET", [released = released, waiting = waiting](Request&) -> asio::awaitable<Response> {
            ++*waiting;
            asio::steady_timer pause(co_await asio::this_coro::executor);
            while (!*released) {
                pause.expires_after(std::chrono::milliseconds(5));
                co_await pause.async_wait(asio::use_awaitable);
            }
            --*waiting;
            co_return Response::text(200, "hello");
        });
        return router;
    }
};

TEST(ConnectionRoom, AtTheBoundTheLongestIdleConnectionMakesRoomAndABusyOneNever) {
    Routes routes;
    Running running(routes.router(), {.max_connections = 3, .room_after = at_once});
    Client silent(running.port());  // waits for its first request since it opened
    Client kept(running.port());
    EXPECT_NE(kept.exchange(room_hello).find("200 OK"), std::string::npos);
    Client busy(running.port());
    busy.send(room_wait);
    ASSERT_TRUE(eventually([&] { return *routes.waiting == 1; }));

    // Each newcomer is served, and the one idle longest closes for it.
    Client first(running.port());
    EXPECT_NE(first.exchange(room_hello).find("200 OK"), std::string::npos);
    EXPECT_EQ(silent.until_closed(std::chrono::seconds(10)), "");
    Client second(running.port());
    EXPECT_NE(second.exchange(room_hello).find("200 OK"), std::string::npos);
    EXPECT_EQ(kept.until_closed(std::chrono::seconds(10)), "");

    // With every connection busy there is no room to make: a newcomer closes at once.
    first.send(room_wait);
    second.send(room_wait);
    ASSERT_TRUE(eventually([&] { return *routes.waiting == 3; }));
    Client refused(running.port());
    EXPECT_EQ(refused.until_closed(std::chrono::seconds(10)), "");
    // The busy ones are answered and kept; idle again, one makes room for the next.
    *routes.released = true;
    for (Client* client : {&busy, &first, &second}) expect_answer(*client, "hello");
    Client later(running.port());
    EXPECT_NE(later.exchange(room_hello).find("200 OK"), std::string::npos);
    EXPECT_TRUE(eventually([&] {
        return busy.readable(std::chrono::milliseconds(0)) || first.readable(std::chrono::milliseconds(0)) ||
               second.readable(std::chrono::milliseconds(0));
    }));
}

TEST(ConnectionRoom, AConnectionWhoseNextRequestHasBegunNeverMakesRoom) {
    Routes routes;
    Running running(routes.router(), {.max_connections = 2, .room_after = at_once});
    // Answered, with the next request's first line read along with the first.
    Client begun(running.port());
    begun.send(std::string(room_hello) + "GET /hello HTTP/1.1\r\n");
    expect_answer(begun, "hello");
    Client silent(running.port());

    // The one waiting longest has begun its request: the silent one makes room.
    Client newcomer(running.port());
    EXPECT_NE(newcomer.exchange(room_hello).find("200 OK"), std::string::npos);
    EXPECT_EQ(silent.until_closed(std::chrono::seconds(10)), "");
    begun.send("Host: x\r\n\r\n");
    expect_answer(begun, "hello");
}

// A client that sends its requests one after another on one connection,
// without pause, until told to stop: the answers it got, and whether its
// connection failed it.
struct BusyClient {
    explicit BusyClient(std::uint16_t port) : client(port) {
        thread = std::thread([this] {
            try {
                while (!stop) {
                    if (client.exchange(room_hello).find("200 OK") == std::string::npos) break;
                    ++answered;
                }
            } catch (const std::exception&) {
                failed = true;
            }
        });
    }
    ~BusyClient() { finish(); }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }

    Client client;
    std::atomic<bool> stop = false;
    std::atomic<int> answered = 0;
    std::atomic<bool> failed = false;
    std::thread thread;
};

TEST(ConnectionRoom, AConnectionMakesRoomOnlyOnceItHasWaitedTheTimeSetAndABusyOneNever) {
    // A connection silent since it opened, and one idle since its answer,
    // beside a client sending without pause: newcomers take the places of
    // the two that have waited the time set, longest first, and never the
    // busy one's; before that time a newcomer is closed at once, unanswered.
    const struct Case {
        const char* what;
        std::chrono::milliseconds room_after;
        std::chrono::milliseconds waited;
        bool room;
    } cases[] = {
        {"waited less than the time set", std::chrono::seconds(60), std::chrono::milliseconds(300), false},
        {"waited the time set", std::chrono::milliseconds(200), std::chrono::milliseconds(400), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Routes routes;
        Running running(routes.router(), {.max_connections = 3, .room_after = c.room_after});
        Client silent(running.port());
        Client answered(running.port());
        EXPECT_NE(answered.exchange(room_hello).find("200 OK"), std::string::npos);
        BusyClient busy(running.port());
        ASSERT_TRUE(eventually([&] { return busy.answered > 0 || busy.failed; }));
        std::this_thread::sleep_for(c.waited);

        // Each newcomer served stays, so that the next needs room too.
        std::vector<std::unique_ptr<Client>> newcomers;
        for (Client* gone : {&silent, &answered}) {
            auto& newcomer = *newcomers.emplace_back(std::make_unique<Client>(running.port()));
            if (!c.room) {
                EXPECT_EQ(newcomer.until_closed(std::chrono::seconds(10)), "");
                continue;
            }
            EXPECT_NE(newcomer.exchange(room_hello).find("200 OK"), std::string::npos);
            EXPECT_EQ(gone->until_closed(std::chrono::seconds(10)), "");
        }
        const int before = busy.answered;
        ASSERT_TRUE(eventually([&] { return busy.answered > before + 10 || busy.failed; }));
        busy.finish();
        EXPECT_FALSE(busy.failed);
        if (!c.room) {
            // Those that waited are still there to be served.
            EXPECT_NE(answered.exchange(room_hello).find("200 OK"), std::string::npos);
            EXPECT_NE(silent.exchange(room_hello).find("200 OK"), std::string::npos);
        }
    }
}

// A reply that waits until released or abandoned, counting how often it
// was told its client had gone.
class WaitingReply final : public net::server::BodyStream {
public:
    struct Shared {
        net::AsyncQueue<int> release;
        std::atomic<int> started = 0;
        std::atomic<int> abandoned = 0;
    };
    explicit WaitingReply(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { ++shared_->started; }

    asio::awaitable<std::optional<std::string>> next() override {
        if (done_) co_return std::nullopt;
        done_ = true;
        const auto released = co_await shared_->release.pop();
        if (!released) co_return std::nullopt;
        co_return std::string("answer");
    }
    void abandoned() override {
        ++shared_->abandoned;
        shared_->release.close();
    }
    bool head_waits() const override { return true; }
    bool ended() const override { return done_; }

private:
    std::shared_ptr<Shared> shared_;
    bool done_ = false;
};

TEST(ConnectionRoom, AWaitingStreamIsToldWhenItsClientHasGoneButNotWhenItSendsMore) {
    struct Case {
        const char* what;
        std::function<void(Client&)> act;
        int abandoned;
    };
    const std::vector<Case> cases = {
        {"closes its end", [](Client& c) { c.socket.shutdown(asio::ip::tcp::socket::shutdown_send); }, 1},
        {"closes the connection", [](Client& c) { c.socket.close(); }, 1},
        {"resets the connection",
         [](Client& c) {
             c.socket.set_option(asio::socket_base::linger(true, 0));
             c.socket.close();
         },
         1},
        {"sends its next request", [](Client& c) { c.send(room_hello); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shared = std::make_shared<WaitingReply::Shared>();
        net::server::Router router;
        router.route("/hello", "GET", [](Request&) -> asio::awaitable<Response> {
            co_return Response::text(200, "hello");
        });
        router.route("/reply", "GET", [shared](Request&) -> asio::awaitable<Response> {
            Response response;
            response.stream = std::make_shared<WaitingReply>(shared);
            co_return response;
        });
        Running running(std::move(router));
        Client client(running.port());
        client.send("GET /reply HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(eventually([&] { return shared->started == 1; }));
        c.act(client);
        if (c.abandoned > 0) {
            EXPECT_TRUE(eventually([&] { return shared->abandoned == c.abandoned; }));
            continue;
        }
        // A client that sends more is still there: its answer and the next
        // request's come in order once the reply is released.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        shared->release.push(1);
        expect_answer(client, "hello");
        EXPECT_EQ(shared->abandoned, 0);
    }
}

}  // namespace
