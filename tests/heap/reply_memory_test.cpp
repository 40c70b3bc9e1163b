// A reply whose memory is refused as it comes in fails its request with
// NoMemoryError, and the engine goes on: nothing is thrown through
// libcurl's callbacks, which would leave libcurl inside its callback and
// refuse every later request with "API function called from within
// callback". This program's own operator new refuses large blocks on the
// thread that asks it to, the thread the engine runs on, so that the fake
// tracker on its own threads builds its replies as ever.

#include "net/http_client.hpp"
#include "net/runtime.hpp"
#include "support/fake_tracker.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// Blocks of this size or more are refused on this thread.
thread_local std::size_t refused_from = std::numeric_limits<std::size_t>::max();

}  // namespace

void* operator new(std::size_t size) {
    if (size >= refused_from) throw std::bad_alloc();
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using support::Reply;

// Refuses blocks of `bytes` or more on this thread for its scope.
class Refusal {
public:
    explicit Refusal(std::size_t bytes) { refused_from = bytes; }
    ~Refusal() { refused_from = std::numeric_limits<std::size_t>::max(); }
    Refusal(const Refusal&) = delete;
    Refusal& operator=(const Refusal&) = delete;
};

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(ReplyMemory, ARefusedReplyFailsItsRequestAndTheEngineGoesOn) {
    net::Runtime runtime{{.io_threads = 1, .blocking_threads = 1}};
    support::FakeTracker tracker;
    // On the main loop, which runs on this thread.
    net::HttpClient client{net::HttpEngine(runtime.main_executor())};
    tracker.on("GET", "/large", Reply::endless_chunks(200, "application/json", std::string(64 * 1024, 'x'), 8 * MiB));
    tracker.on("GET", "/large-field", Reply::json(200, "{}").header("X-Large", std::string(80 * 1024, 'f')));
    tracker.on("GET", "/small", Reply::json(200, R"({"ok":true})"));
    const auto get = [&](const std::string& path) {
        return runtime.run(client.send({net::Method::get, tracker.base_url() + path, {}, {}}));
    };

    struct Case {
        std::string path;
        /// Refused from this size on: the body's growth, or one field's value.
        std::size_t refused_from;
    };
    const std::vector<Case> cases = {{"/large", MiB}, {"/large-field", 64 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        {
            const Refusal refusal(c.refused_from);
            try {
                get(c.path);
                ADD_FAILURE() << "the request succeeded";
            } catch (const net::NoMemoryError& error) {
                EXPECT_STREQ(error.what(), "no memory for the reply");
            }
            // Still short of memory, a reply that fits comes whole.
            EXPECT_EQ(get("/small").body, R"({"ok":true})");
        }
        // And once memory is there again, the same reply too.
        const auto again = get(c.path);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body.size(), c.path == "/large" ? 8 * MiB : 2);
        EXPECT_EQ(again.header("X-Large").value_or("").size(), c.path == "/large-field" ? 80u * 1024 : 0);
    }
}

}  // namespace
