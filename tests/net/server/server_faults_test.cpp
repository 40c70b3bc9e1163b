// What one connection sends or causes stays with that connection: trailers
// past a head's bound, memory that cannot be had, a failing route or
// stream, and large heads beyond the strangers' share are each answered on
// their own connection, which closes, while the server goes on.
#include "net/server/block_memory.hpp"
#include "net/server/extract.hpp"
#include "net/server/layers.hpp"
#include "net/server/server.hpp"
#include "net/server/server_fixture.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;
using namespace net::server::testing;

namespace {

constexpr std::size_t KiB = 1024;

class ThrowingPieces final : public net::server::BodyStream {
public:
    asio::awaitable<std::optional<std::string>> next() override {
        if (sent_++ == 0) co_return std::string("first");
        throw std::runtime_error("the stream broke");
    }

private:
    int sent_ = 0;
};

net::server::Router faulty_router() {
    net::server::Router router;
    router.route("/hello", "GET", [](Request&) -> asio::awaitable<Response> { co_return Response::text(200, "hello"); });
    router.route("/size", "POST", [](Request& request) -> asio::awaitable<Response> {
        co_return Response::text(200, std::to_string(request.body.size()));
    });
    router.route("/field", "POST", [](Request& request) -> asio::awaitable<Response> {
        auto reading = net::server::read_form(request, {{"v"}});
        const auto form = co_await std::move(reading);
        co_return Response::text(200, std::to_string(form.at("v").size()));
    });
    router.route("/throws", "GET", [](Request&) -> asio::awaitable<Response> {
        throw std::runtime_error("a route broke");
        co_return Response::empty(200);
    });
    router.route("/exhausts", "GET", [](Request&) -> asio::awaitable<Response> {
        throw std::bad_alloc();
        co_return Response::empty(200);
    });
    router.route("/breaks-its-stream", "GET", [](Request&) -> asio::awaitable<Response> {
        Response response;
        response.stream = std::make_shared<ThrowingPieces>();
        co_return response;
    });
    router.layer(net::server::body_limit(8 * 1024 * 1024));
    return router;
}

constexpr std::string_view hello_request = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";

void expect_served(std::uint16_t port) {
    Client client(port);
    EXPECT_TRUE(client.exchange(hello_request).starts_with("HTTP/1.1 200 "));
}

std::string chunked_with_trailer(std::string_view target_line, std::string_view trailer_fields) {
    return fmt::format("{}\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n{}\r\n", target_line,
                       trailer_fields);
}

TEST(ServerFaults, ATrailerIsHeldToWhatAHeadMayHoldAndTheServerGoesOn) {
    Running running(faulty_router(), quick_linger);
    std::string many_fields;
    for (int i = 0; i < 3000; ++i) many_fields += fmt::format("X-F{:04}: {}\r\n", i, std::string(30, 'v'));
    const struct Case {
        const char* name;
        std::string fields;
    } cases[] = {
        {"a small trailer", "X-Checksum: abc\r\nX-More: 1\r\n"},
        {"a value of 65,000 bytes", "X-V: " + std::string(65000, 'v') + "\r\n"},
        {"a value of 65,533 bytes", "X-V: " + std::string(65533, 'v') + "\r\n"},
        {"a value of 65,534 bytes", "X-V: " + std::string(65534, 'v') + "\r\n"},
        {"a name of 65,533 bytes", std::string(65533, 'n') + ": v\r\n"},
        {"a name of 65,534 bytes", std::string(65534, 'n') + ": v\r\n"},
        {"a value of 200,000 bytes", "X-V: " + std::string(200000, 'v') + "\r\n"},
        {"3,000 fields of 40 bytes", many_fields},
    };
    for (const auto& c : cases) {
        // From the last chunk's line to the blank line that ends the trailer.
        const std::size_t section = 3 + c.fields.size() + 2;
        for (const char* target : {"GET /hello HTTP/1.1", "POST /size HTTP/1.1"}) {
            SCOPED_TRACE(fmt::format("{}, {}", c.name, target));
            Client client(running.port());
            client.send(chunked_with_trailer(target, c.fields));
            const auto got = section > 64 * KiB ? client.until_closed(std::chrono::seconds(5))
                                                : std::optional(read_some(client));
            ASSERT_TRUE(got.has_value()) << "still open";
            if (section > 64 * KiB) {
                EXPECT_TRUE(got->starts_with("HTTP/1.1 431 ")) << got->substr(0, 80);
                EXPECT_NE(got->find("connection: close\r\n"), std::string::npos);
            } else {
                EXPECT_TRUE(got->starts_with("HTTP/1.1 200 ")) << got->substr(0, 80);
            }
            expect_served(running.port());
        }
    }
}

TEST(ServerFaults, AFailingRouteOrStreamEndsItsConnectionAloneAnsweredWhereItCanBe) {
    Running running(faulty_router(), quick_linger);
    const struct Case {
        const char* target;
        const char* start;
    } cases[] = {
        {"/throws", "HTTP/1.1 500 "},
        {"/exhausts", "HTTP/1.1 503 "},
        // The head and first piece are out: the connection just ends.
        {"/breaks-its-stream", "HTTP/1.1 200 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Client client(running.port());
        // The request after it on the same connection is never served.
        client.send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n{}", c.target, hello_request));
        const auto got = client.until_closed(std::chrono::seconds(5));
        ASSERT_TRUE(got.has_value()) << "still open";
        EXPECT_TRUE(got->starts_with(c.start)) << *got;
        EXPECT_EQ(status_lines(*got), 1u) << *got;
        expect_served(running.port());
    }
}

// Restores every block once a test is done with refusing them.
struct RefusedBlocks {
    explicit RefusedBlocks(std::size_t from) { net::server::testing::refuse_blocks_from(from); }
    ~RefusedBlocks() { net::server::testing::refuse_blocks_from(0); }
};

TEST(ServerFaults, MemoryThatCannotBeHadIsA503AndTheServerGoesOn) {
    Running running(faulty_router(), quick_linger);
    {
        RefusedBlocks refused(32 * KiB);
        // A body that needs a larger block, declared or chunked.
        Client declared(running.port());
        declared.send(post_head("/size", fmt::format("Content-Length: {}\r\n", 200 * KiB)) + std::string(200 * KiB, 'x'));
        expect_no_room(declared);
        Client chunked(running.port());
        chunked.send(post_head("/size", "Transfer-Encoding: chunked\r\n") +
                     fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", 100 * KiB, std::string(100 * KiB, 'y')));
        expect_no_room(chunked);
        // A head that needs a larger read buffer.
        Client large_head(running.port());
        large_head.send("GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40 * KiB, 'p') + "\r\n\r\n");
        expect_no_room(large_head);
        // What fits the blocks there are is served meanwhile.
        Client small(running.port());
        small.send(post_head("/size", "Content-Length: 5\r\n") + "hello");
        expect_answer(small, "5");
        expect_served(running.port());
    }
    Client whole(running.port());
    whole.send(post_head("/size", fmt::format("Content-Length: {}\r\n", 200 * KiB)) + std::string(200 * KiB, 'x'));
    expect_answer(whole, "204800");
}

// A POST to /size whose head is about `bytes` long, its room filled in one
// of the shapes a large head comes in.
enum class Shape { one_long_field, short_lines, empty_fields, long_target };

std::string head_shaped(Shape shape, std::size_t bytes, std::string_view rest) {
    std::string fields;
    switch (shape) {
    case Shape::long_target:
        return post_head("/size?" + std::string(bytes, 'q'), rest);
    case Shape::one_long_field:
        fields = "X-Pad: " + std::string(bytes, 'p') + "\r\n";
        break;
    case Shape::short_lines:
        for (int i = 0; fields.size() < bytes; ++i) fields += fmt::format("X-Pad-{:05}: {}\r\n", i, std::string(23, 'p'));
        break;
    case Shape::empty_fields:
        while (fields.size() < bytes) fields += "a:\r\n";
        break;
    }
    return post_head("/size", fields + std::string(rest));
}

TEST(ServerFaults, LargeHeadsOfEveryShapeHoldTheStrangersShareAndOrdinaryHeadsGoOnBesideThem) {
    // Strangers' share: 320 KiB. A head is charged for what it holds past
    // an ordinary head's: its read buffer past 16 KiB, and the request's
    // copy of it (request line, field text and index) past 20 KiB.
    // - One 60 KiB field: while it is read, its read buffer takes 48 KiB
    //   past its free part, and its text a head block, 52 KiB past; once it
    //   is read, the read buffer's part goes back. Five are held, and a
    //   sixth has no room to be read.
    // - 60 KiB of 38-byte lines: the read buffer stays small, as the parser
    //   takes each line as it comes; the text's head block and an index of
    //   2,048 fields, 76 KiB past: four held.
    // - 60 KiB of empty fields: 15,360 fields, whose index takes 192 KiB:
    //   one held.
    // - A 60 KiB target, kept whole and as its path and query: 104 KiB
    //   past, and the read buffer's part while it is read: two held.
    const struct Case {
        const char* name;
        Shape shape;
        std::size_t held;
    } cases[] = {
        {"one long field", Shape::one_long_field, 5},
        {"short lines", Shape::short_lines, 4},
        {"empty fields", Shape::empty_fields, 1},
        {"a long target", Shape::long_target, 2},
    };
    // A head that was read and admitted reaches the router's layers, then
    // waits for its body: each head is counted as held or refused once the
    // server has decided, however long a busy machine makes that take.
    auto admitted = std::make_shared<std::atomic<int>>(0);
    net::server::Router router = faulty_router();
    router.layer([admitted](Request& request, const net::server::Handler& next) -> asio::awaitable<Response> {
        admitted->fetch_add(1);
        co_return co_await next(request);
    });
    Running running(std::move(router), {.max_body_memory = 1280 * KiB, .linger_time = std::chrono::milliseconds(300)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string large = head_shaped(c.shape, 60 * KiB, "Content-Length: 100\r\n");
        std::vector<std::unique_ptr<Client>> held;
        std::unique_ptr<Client> refused;
        for (int i = 0; i < 8 && !refused; ++i) {
            auto client = std::make_unique<Client>(running.port());
            const int before = admitted->load();
            client->send(large);
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (admitted->load() == before && !client->readable(std::chrono::milliseconds(10)) &&
                   std::chrono::steady_clock::now() < give_up) {
            }
            if (admitted->load() == before) {
                refused = std::move(client);
            } else {
                held.push_back(std::move(client));
            }
        }
        ASSERT_TRUE(refused) << held.size() << " held, none refused";
        EXPECT_EQ(held.size(), c.held);
        expect_no_room(*refused);
        // A head of a few KiB needs no share.
        Client ordinary(running.port());
        ordinary.send(post_head("/size", "X-Note: " + std::string(8 * KiB, 'n') + "\r\nContent-Length: 5\r\n") + "hello");
        expect_answer(ordinary, "5");
        // The held ones are served as their bodies come, and their room comes back.
        for (auto& client : held) {
            client->send(std::string(100, 'b'));
            expect_answer(*client, "100");
        }
        held.clear();
        Client again(running.port());
        again.send(large + std::string(100, 'b'));
        expect_answer(again, "100");
    }
}

// A browser's head of `bytes` in all: its usual fields, and cookies that
// make up the rest.
std::string browser_head(std::string_view request_line, std::size_t bytes, std::string_view rest) {
    const std::string usual = fmt::format(
        "{}\r\nHost: service.example\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 "
        "Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
        "Accept-Language: en-GB,en;q=0.9\r\nAccept-Encoding: gzip, deflate, br, zstd\r\n"
        "sec-ch-ua: \"Chromium\";v=\"156\", \"Not-A.Brand\";v=\"24\"\r\nsec-ch-ua-mobile: ?0\r\n"
        "sec-ch-ua-platform: \"Linux\"\r\nUpgrade-Insecure-Requests: 1\r\n"
        "Origin: https://service.example\r\nReferer: https://service.example/login\r\n"
        "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-User: ?1\r\n"
        "Sec-Fetch-Dest: document\r\n{}",
        request_line, rest);
    const std::size_t cookie_line = bytes - usual.size() - 2;
    return usual + "Cookie: " + std::string(cookie_line - 10, 'c') + "\r\n\r\n";
}

TEST(ServerFaults, HeadsOfUpTo16KiBInTheShapesBrowsersSendAreNeverCharged) {
    // No room at all for strangers: a head charged for anything is refused.
    Running running(faulty_router(), {.max_body_memory = 0, .linger_time = std::chrono::milliseconds(300)});
    const struct Case {
        const char* name;
        std::size_t bytes;
        std::string head;
        const char* body;
    } cases[] = {
        {"a sign-in post of 8.5 KB", 8500,
         browser_head("POST /size HTTP/1.1", 8500,
                      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n"),
         "0"},
        {"a GET of 15 KB", 15000, browser_head("GET /hello HTTP/1.1", 15000, ""), "hello"},
        {"a post of 16 KiB", 16 * KiB, browser_head("POST /size HTTP/1.1", 16 * KiB, "Content-Length: 0\r\n"), "0"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.head.size(), c.bytes);
        for (const bool pieces : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", c.name, pieces ? ", in 1 KiB pieces" : ""));
            Client client(running.port());
            client.socket.set_option(asio::ip::tcp::no_delay(true));
            if (!pieces) client.send(c.head);
            for (std::size_t at = 0; pieces && at < c.head.size(); at += KiB) {
                client.send(std::string_view(c.head).substr(at, KiB));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            expect_answer(client, c.body);
        }
    }
    // What a larger head holds is charged, and there is no room for it.
    Client large(running.port());
    large.send(post_head("/size", "X-Pad: " + std::string(17 * KiB, 'p') + "\r\nContent-Length: 0\r\n"));
    expect_no_room(large);
}

TEST(ServerFaults, AConnectionThatLingersAfterALargeHeadWasRefusedHoldsNoHeadBlock) {
    Running running(faulty_router(), {.linger_time = std::chrono::seconds(3)});
    const struct Case {
        const char* name;
        std::string head;
        const char* status;
    } cases[] = {
        {"a head past its bound", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(70 * KiB, 'p') + "\r\n\r\n",
         "HTTP/1.1 431 "},
        {"a bad line after 40 KiB", "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40 * KiB, 'p') +
                                        "\r\nno colon here\r\n\r\n",
         "HTTP/1.1 400 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Client>> lingering;
        for (int i = 0; i < 20; ++i) {
            lingering.push_back(std::make_unique<Client>(running.port()));
            lingering.back()->send(c.head);
        }
        for (auto& client : lingering) EXPECT_TRUE(read_some(*client).starts_with(c.status));
        // Every one still lingers, its head block already given back.
        for (int i = 0; i < 100 && net::server::testing::head_blocks_taken() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(net::server::testing::head_blocks_taken(), 0u);
    }
}

}  // namespace
