// A session over an in-memory transport: the handshake, concurrent
// requests, cancellation and the default answers.

#include <atomic>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/jsonrpc.hpp"
#include "net/async_queue.hpp"
#include "mcp/session.hpp"
#include "net/runtime.hpp"

namespace {

namespace asio = boost::asio;
using mcp::Raw;

// Drives an MCP session inside one process, so that a test decides exactly which message arrives
// when and sees what the session sends in order. Messages go through deliver into one queue, from
// which the session takes them with receive; what it sends lands in a second queue, which next
// pops and parses. Handler serves the tool calls and can hold them open on queues owned by the
// test, so that cancellation, the session's end or a drain meets a call known to be running. To
// show that nothing was sent, a test puts a marker into the output queue itself and expects it
// next.
class MemoryTransport final : public mcp::Transport {
public:
    // Parsing happens here, in the caller. Text that is not JSON is queued like the rest, and the
    // session is expected to answer it with an error.
    void deliver(std::string line) { in_.push(mcp::Incoming{mcp::jsonrpc::parse(line)}); }
    // Takes a ready message, for tests that first set its slot, on_gone or reply_to.
    void deliver(mcp::Incoming incoming) { in_.push(std::move(incoming)); }
    // Messages queued before the close are still handed out: one test delivers two calls, ends the
    // input at once and expects both answers.
    void end() { in_.close(); }

    asio::awaitable<std::optional<mcp::Incoming>> receive() override { co_return co_await in_.pop(); }
    void send(std::string message) override {
        // Throws before the push, so a refused message never shows up in next().
        if (refuse_sends) throw std::bad_alloc();
        out_.push(std::move(message));
    }
    /// send() fails as it does when no memory is left for the message.
    std::atomic<bool> refuse_sends = false;
    // Closes the input only; the output queue stays open, so answers and markers can still be read
    // after the session is over.
    void close() override { in_.close(); }

    /// The next message the session sent, parsed.
    asio::awaitable<Raw> next() { co_return base::json::read_text<Raw>(*co_await out_.pop()); }

private:
    net::AsyncQueue<mcp::Incoming> in_;
    // Holds the session's messages and the tests' own markers in one order, which is what lets a
    // marker prove that nothing came before it.
    net::AsyncQueue<std::string> out_;
};

// "slow" waits until released, "stubborn" too but deaf to cancellation,
// "nap" for a fifth of a second; anything else answers its name at once.
// Each call says its name to `entered`, when given, as it starts.
class Handler final : public mcp::ServerHandler {
public:
    // One pushed value lets one "slow" call go on. call_tool dereferences this without a check, so
    // it must be set before such a call, and the queue must outlive the call.
    net::AsyncQueue<int>* release = nullptr;
    net::AsyncQueue<int>* release_stubborn = nullptr;
    // May stay null, unlike the two queues above, which are needed by the calls that wait on them.
    net::AsyncQueue<std::string>* entered = nullptr;
    /// The calls that began.
    mutable std::atomic<int> started = 0;

    mcp::ServerInfo get_info() const override { return {"test", "1.0", "hello", Raw{{"tools", Raw::object()}}}; }
    std::vector<mcp::Tool> list_tools() const override { return {mcp::Tool{"slow", "waits", nullptr}}; }
    // Finds "slow" alone, yet calls to "quick", "nap" and "stubborn" are expected to be served, so
    // a tool need not be found here to be called.
    std::optional<mcp::Tool> get_tool(std::string_view name) const override {
        if (name == "slow") return list_tools().front();
        return std::nullopt;
    }
    // The parameters are taken by value, so the coroutine owns them and the name is still valid
    // for the result after a long wait.
    asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params, mcp::RequestContext) const override {
        // Counts starts, not completions, which lets a test show that an abandoned or failed
        // request never reached the handler.
        ++started;
        // Comes before the waits below: a test that pops the name knows the call is running and
        // has not been answered.
        if (entered) entered->push(params.name);
        if (params.name == "slow") co_await release->pop();
        if (params.name == "stubborn") {
            // From here on this coroutine ignores cancellation. Without it a cancel could end the
            // pop below, and no call would be left running past the session's end.
            co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
            co_await release_stubborn->pop();
        }
        if (params.name == "nap") {
            // An asynchronous wait holds no thread, so two naps overlap and take about 200 ms
            // together rather than 400.
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_return mcp::CallToolResult{params.name, false};
    }
};

// Doubled braces are fmt's escape for single ones: request(1, "ping") gives
// {"jsonrpc":"2.0","id":1,"method":"ping","params":{}}. The method and params go in unescaped, so
// params must itself be valid JSON.
std::string request(int id, std::string_view method, std::string_view params = "{}") {
    return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}}})", id, method, params);
}

TEST(Session, HandshakeConcurrencyAndCancellation) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 2});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();
    net::AsyncQueue<int> release;
    handler->release = &release;

    // The lambda is called on the spot and its coroutine reads the captures through the closure.
    // The closure is a temporary of this statement, so it lives until run returns.
    runtime.run([&]() -> asio::awaitable<void> {
        // All three messages are queued before the session exists, so the handshake itself has to
        // deal with a bad line and an early ping before it reaches initialize.
        transport->deliver("not json");
        transport->deliver(request(1, "ping"));
        transport->deliver(request(2, "initialize", R"({"protocolVersion":"1999-01-01"})"));
        // Finishes only once initialize has been handled. The request must already be queued, as
        // this coroutine cannot deliver it while it waits here.
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        EXPECT_EQ((co_await transport->next())["error"]["code"], -32700);
        EXPECT_EQ((co_await transport->next())["result"], Raw::object());
        const Raw init = co_await transport->next();
        // The client asked for 1999-01-01; the answer names another version instead of failing the
        // handshake.
        EXPECT_EQ(init["result"]["protocolVersion"], "2025-11-25");
        EXPECT_EQ(init["result"]["instructions"], "hello");

        // The slow call does not hold up the ones after it.
        transport->deliver(request(3, "tools/call", R"({"name":"slow"})"));
        // Null arguments are accepted here, while the array sent with request 7 is refused with
        // -32602.
        transport->deliver(request(4, "tools/call", R"({"name":"quick","arguments":null})"));
        const Raw quick = co_await transport->next();
        // Request 3 was delivered first but still waits on release, so the answer to 4 overtakes
        // it.
        EXPECT_EQ(quick["id"], 4);
        EXPECT_EQ(quick["result"]["content"][0]["text"], "quick");

        // A cancelled call sends no answer, even when it finishes.
        transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
        transport->deliver(request(5, "resources/read"));
        // -32601 is JSON-RPC's "method not found". That it is the next message also shows that the
        // cancelled request 3 has sent nothing so far.
        EXPECT_EQ((co_await transport->next())["error"]["code"], -32601);
        // Offers the cancelled call the value it waited for. A late answer to request 3 would then
        // turn up in place of one of those expected below.
        release.push(1);
        transport->deliver(request(6, "tools/call", R"({"name":"slow","task":{}})"));
        EXPECT_EQ((co_await transport->next())["error"]["message"], "Tool does not support task-based invocation");
        transport->deliver(request(7, "tools/call", R"({"name":"slow","arguments":[1]})"));
        EXPECT_EQ((co_await transport->next())["error"]["code"], -32602);
        transport->deliver(request(8, "prompts/list"));
        const Raw prompts = co_await transport->next();
        EXPECT_EQ(prompts["id"], 8);
        // The handler announces tools only, yet listing prompts gives an empty list, not an error.
        EXPECT_EQ(prompts["result"], (Raw{{"prompts", Raw::array()}}));

        transport->end();
        EXPECT_EQ(co_await session->wait(), mcp::QuitReason::closed);
    }());
}

TEST(Session, EndOfInputBeforeInitialize) {
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 2});
    auto transport = std::make_shared<MemoryTransport>();
    transport->end();
    try {
        // run passes on the exception that ends the coroutine, which is how the failed handshake
        // reaches the catch below.
        runtime.run(mcp::serve_server(std::make_shared<Handler>(), transport, runtime.executor()));
        FAIL() << "the handshake succeeded";
    } catch (const mcp::InitializeError& error) {
        // what() is the context with "connection closed: " before it; context() gives the part
        // after that prefix alone.
        EXPECT_EQ(std::string(error.what()), "connection closed: initialize request");
        EXPECT_EQ(error.context(), "initialize request");
    }
}

}  // namespace

namespace {

TEST(Session, AtTheEndOfInputTheCallsInFlightAreAnsweredWithinTheDrain) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();

    runtime.run([&]() -> asio::awaitable<void> {
        transport->deliver(request(1, "initialize"));
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        (void)co_await transport->next();
        transport->deliver(request(2, "tools/call", R"({"name":"nap"})"));
        transport->deliver(request(3, "tools/call", R"({"name":"nap"})"));
        transport->end();
        // The end of the input is enough for wait to return; the naps may still be running, and
        // waiting for them is the drain's work.
        EXPECT_EQ(co_await session->wait(), mcp::QuitReason::closed);

        // Both answers go out before the drain completes.
        co_await session->drain(std::chrono::seconds(30));
        EXPECT_EQ(session->in_flight(), 0u);
        std::set<int> answered;
        // The naps run side by side and may finish in either order, hence a set of ids rather than
        // a sequence.
        for (int i = 0; i < 2; ++i) answered.insert((co_await transport->next())["id"].get<int>());
        EXPECT_EQ(answered, (std::set<int>{2, 3}));
    }());
}

TEST(Session, ADrainPastItsLimitCancelsWhatStillRuns) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();
    // Nothing is ever pushed here, so the "slow" call can end only by being cancelled.
    net::AsyncQueue<int> never;
    handler->release = &never;

    runtime.run([&]() -> asio::awaitable<void> {
        transport->deliver(request(1, "initialize"));
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        (void)co_await transport->next();
        transport->deliver(request(2, "tools/call", R"({"name":"slow"})"));
        // Its answer shows that the session has read past request 2, so the drain below does not
        // start before the call has been taken in.
        transport->deliver(request(3, "ping"));
        EXPECT_EQ((co_await transport->next())["id"], 3);
        // The call outlasts the 50 ms, so the drain has to cancel it. The count is checked
        // straight after, so the drain must also wait until the cancelled call is gone.
        co_await session->drain(std::chrono::milliseconds(50));
        EXPECT_EQ(session->in_flight(), 0u);
        // The cancelled call sent nothing: the next message is the one sent now.
        transport->send(R"({"marker":true})");
        EXPECT_EQ((co_await transport->next())["marker"], true);
    }());
}

TEST(Session, EndingItAnswersTheRequestsItCutsShortButNotThoseThePeerCancelled) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();
    net::AsyncQueue<int> never;
    net::AsyncQueue<int> stubborn;
    net::AsyncQueue<std::string> entered;
    handler->release = &never;
    handler->release_stubborn = &stubborn;
    handler->entered = &entered;

    runtime.run([&]() -> asio::awaitable<void> {
        transport->deliver(request(1, "initialize"));
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        (void)co_await transport->next();
        transport->deliver(request(2, "tools/call", R"({"name":"stubborn"})"));
        transport->deliver(request(3, "tools/call", R"({"name":"slow"})"));
        std::set<std::string> running;
        // Both calls must be inside the handler before anything is cancelled. They may start in
        // either order, so the names are compared as a set.
        for (int i = 0; i < 2; ++i) running.insert(*co_await entered.pop());
        EXPECT_EQ(running, (std::set<std::string>{"stubborn", "slow"}));
        // The peer cancels one; it runs on, deaf to it, past the session's end.
        transport->deliver(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
        // The session reads in order, so the answer to this ping shows that the cancellation sent
        // before it has been read by the time end() is called.
        transport->deliver(request(4, "ping"));
        EXPECT_EQ((co_await transport->next())["id"], 4);

        session->end();
        // Only request 3 is answered. Request 2 was cut short by the same end(), but its peer had
        // already given it up.
        EXPECT_EQ(co_await transport->next(),
                  Raw::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,)"
                             R"("message":"Session ended: the request was cancelled"}})"));
        EXPECT_EQ(co_await session->wait(), mcp::QuitReason::cancelled);
        // Lets the stubborn call finish after the session is over; an answer it wrongly sent would
        // come before the marker.
        stubborn.push(1);
        asio::steady_timer pause(co_await asio::this_coro::executor);
        // wait() has already returned although this call was running, so the count is polled until
        // the call has really gone.
        while (session->in_flight() > 0) {
            pause.expires_after(std::chrono::milliseconds(10));
            co_await pause.async_wait(asio::use_awaitable);
        }
        // The cancelled call sent nothing: the next message is the one sent now.
        transport->send(R"({"marker":true})");
        EXPECT_EQ((co_await transport->next())["marker"], true);
    }());
}

}  // namespace

namespace {

// Waits, a turn of the loop at a time, until `done` holds; false past a
// bound far beyond what any step here takes.
template <class Done>
asio::awaitable<bool> until(Done done) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // At 5 ms a turn, 2000 turns make a bound of about ten seconds. A condition that already holds
    // costs no wait.
    for (int turn = 0; turn < 2000 && !done(); ++turn) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
    }
    // Asked once more, so that a condition which came true during the last pause still counts.
    co_return done();
}

// A request's slot in its sender's bound, and whether it was answered,
// however the request ends: the slot goes back once the request is done,
// and not before.
TEST(Session, ARequestHoldsItsSlotUntilItIsDoneHoweverItEnds) {
    // Holds references to the locals of one case's run, so it is valid only while that run lasts.
    struct Ends {
        mcp::RunningSession& session;
        MemoryTransport& transport;
        net::AsyncQueue<int>& release;
        /// What cancels the request for the transport, once its sender has gone.
        std::function<void()>& sender_gone;
    };
    struct Case {
        const char* what;
        const char* tool;
        // The coroutine keeps the Ends& as a reference, so the caller must keep the object alive
        // until the awaited coroutine is done.
        std::function<asio::awaitable<void>(Ends&)> end;
        /// The answer's error code; none when no answer comes.
        std::optional<int> error;
    };
    // An error of 0 stands for a normal result, which is checked by its text; -32000 is compared
    // with the error code sent; an empty value means that the marker must come first.
    const std::vector<Case> cases = {
        {"answered", "slow", [](Ends& e) -> asio::awaitable<void> { e.release.push(1); co_return; }, 0},
        {"cancelled by the peer", "slow",
         [](Ends& e) -> asio::awaitable<void> {
             e.transport.deliver(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
             co_return;
         },
         std::nullopt},
        {"its sender gone", "slow", [](Ends& e) -> asio::awaitable<void> { e.sender_gone(); co_return; },
         std::nullopt},
        {"its session ended", "slow", [](Ends& e) -> asio::awaitable<void> { e.session.end(); co_return; }, -32000},
        {"its session cancelled", "slow", [](Ends& e) -> asio::awaitable<void> { e.session.cancel(); co_return; },
         std::nullopt},
        {"a drain past its limit", "slow",
         [](Ends& e) -> asio::awaitable<void> { co_await e.session.drain(std::chrono::milliseconds(20)); },
         std::nullopt},
    };
    // Each case gets its own runtime, queues and slots, so a value or place left over from one
    // cannot affect the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
        auto transport = std::make_shared<MemoryTransport>();
        auto handler = std::make_shared<Handler>();
        net::AsyncQueue<int> release;
        net::AsyncQueue<std::string> entered;
        handler->release = &release;
        handler->entered = &entered;
        auto slots = std::make_shared<mcp::Slots>(2);
        std::function<void()> sender_gone;

        runtime.run([&]() -> asio::awaitable<void> {
            transport->deliver(request(1, "initialize"));
            auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
            (void)co_await transport->next();
            mcp::Incoming call{mcp::jsonrpc::parse(request(2, "tools/call", R"({"name":"slow"})"))};
            // take can refuse, and the result is used unchecked; here it must succeed, as none of
            // the two places is taken yet.
            call.slot = std::move(*mcp::Slots::take(slots));
            // The session hands its cancel function to this hook, which only stores it; the "its
            // sender gone" case calls it later.
            call.on_gone = [&sender_gone](std::function<void()> cancel) { sender_gone = std::move(cancel); };
            transport->deliver(std::move(call));
            EXPECT_EQ(*co_await entered.pop(), "slow");
            EXPECT_EQ(slots->taken(), 1u);
            // The hook runs before the call's task starts, so once the name has been popped above,
            // the function must be set.
            EXPECT_TRUE(sender_gone);
            // Calling an empty std::function throws, so the run stops here rather than fail a
            // second time in a less clear way.
            if (!sender_gone) co_return;

            Ends ends{*session, *transport, release, sender_gone};
            co_await c.end(ends);
            // An end may only ask the call to stop, and the call finishes in its own time, so both
            // counts are awaited rather than read once.
            EXPECT_TRUE(co_await until([&] { return slots->taken() == 0 && session->in_flight() == 0; }));
            // What was answered, if anything, comes before the marker.
            transport->send(R"({"marker":true})");
            const Raw first = co_await transport->next();
            if (!c.error) {
                EXPECT_EQ(first["marker"], true) << first;
            } else if (*c.error == 0) {
                EXPECT_EQ(first["result"]["content"][0]["text"], "slow") << first;
            } else {
                EXPECT_EQ(first["error"]["code"], *c.error) << first;
            }
        }());
    }
}

// A request refused on arrival gives its slot back at once; one whose
// sender went before it started never runs.
TEST(Session, ARequestRefusedOrAbandonedBeforeItRunsGivesItsSlotBackAtOnce) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();
    net::AsyncQueue<int> release;
    net::AsyncQueue<std::string> entered;
    handler->release = &release;
    handler->entered = &entered;
    auto slots = std::make_shared<mcp::Slots>(3);
    // Takes the slot before the message is delivered, so the count rises at once, whatever the
    // session has done by then. The bound must have a free place.
    const auto with_slot = [&](std::string text) {
        mcp::Incoming incoming{mcp::jsonrpc::parse(text)};
        incoming.slot = std::move(*mcp::Slots::take(slots));
        return incoming;
    };

    runtime.run([&]() -> asio::awaitable<void> {
        transport->deliver(request(1, "initialize"));
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        (void)co_await transport->next();
        transport->deliver(with_slot(request(2, "tools/call", R"({"name":"slow"})")));
        EXPECT_EQ(*co_await entered.pop(), "slow");
        // The same id again: refused, and only the first holds a slot.
        transport->deliver(with_slot(request(2, "ping")));
        EXPECT_EQ((co_await transport->next())["error"]["message"], "Invalid request: this id is already in use");
        // Read without polling: the refused request's slot must be back by the time its answer can
        // be seen.
        EXPECT_EQ(slots->taken(), 1u);
        // Gone already when the engine asks: never started, never answered.
        mcp::Incoming gone = with_slot(request(3, "tools/call", R"({"name":"quick"})"));
        // Cancels from within the hook itself, while the session is still setting the request up.
        gone.on_gone = [](std::function<void()> cancel) { cancel(); };
        transport->deliver(std::move(gone));
        // with_slot had raised the count to 2, so seeing 1 means that the session has let go of
        // request 3 while request 2 keeps its place.
        EXPECT_TRUE(co_await until([&] { return slots->taken() == 1; }));
        release.push(1);
        // The next answer is for 2, so nothing was sent for the abandoned request 3.
        EXPECT_EQ((co_await transport->next())["id"], 2);
        EXPECT_TRUE(co_await until([&] { return slots->taken() == 0; }));
        transport->send(R"({"marker":true})");
        EXPECT_EQ((co_await transport->next())["marker"], true);
        EXPECT_EQ(handler->started, 1);
    }());
}

// A transport's hook that fails as an allocation does, after the request
// is registered under its id and before its task is started.
void no_memory_for_the_hook(std::function<void()>) { throw std::bad_alloc(); }

// Each request that cannot start is answered with the internal error for
// its id, wherever its answer goes, and gives back its id and its place:
// more failures than the bound has places leave the next call served, and
// the session ends at the end of its input with nothing left in flight.
TEST(Session, ARequestThatCannotStartIsAnsweredAndGivesBackItsIdAndItsPlace) {
    struct Case {
        const char* what;
        bool to_its_reply;
    };
    for (const Case c : {Case{"answers sent to the transport", false}, Case{"answers to the request's reply", true}}) {
        SCOPED_TRACE(c.what);
        net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
        auto transport = std::make_shared<MemoryTransport>();
        auto handler = std::make_shared<Handler>();
        // With 32 places and 40 failures, a place lost at each failure would leave none for the
        // 33rd call.
        auto slots = std::make_shared<mcp::Slots>(32);
        net::AsyncQueue<std::string> replies;
        const auto call = [&](const char* tool, bool fails) {
            const std::string params = fmt::format(R"({{"name":"{}"}})", tool);
            // The id is always 2. If a failed request kept it, the next one would be refused as a
            // duplicate instead of giving the expected error.
            mcp::Incoming incoming{mcp::jsonrpc::parse(request(2, "tools/call", params))};
            auto slot = mcp::Slots::take(slots);
            EXPECT_TRUE(slot) << "the bound is full";
            if (slot) incoming.slot = std::move(*slot);
            if (fails) incoming.on_gone = no_memory_for_the_hook;
            if (c.to_its_reply) {
                incoming.reply_to = [&replies](std::optional<std::string> answer) {
                    // An empty answer becomes the text "none", which is not JSON and so cannot
                    // pass for the expected error.
                    replies.push(answer.value_or("none"));
                };
            }
            transport->deliver(std::move(incoming));
        };
        // Reads from wherever this case sends its answers, so the checks below are the same for
        // both cases.
        const auto answer = [&]() -> asio::awaitable<Raw> {
            if (!c.to_its_reply) co_return co_await transport->next();
            co_return base::json::read_text<Raw>(*co_await replies.pop());
        };

        runtime.run([&]() -> asio::awaitable<void> {
            transport->deliver(request(1, "initialize"));
            auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
            (void)co_await transport->next();
            for (int i = 0; i < 40; ++i) {
                call("quick", true);
                const Raw failed = co_await answer();
                EXPECT_EQ(failed["id"], 2) << failed;
                EXPECT_EQ(failed["error"]["code"], -32603) << failed;
                EXPECT_EQ(failed["error"]["message"], "Internal error: no memory to handle the request") << failed;
                // Checked directly after the answer, so the place and the id must be given back
                // before the answer goes out, not some time later.
                EXPECT_EQ(slots->taken(), 0u);
                EXPECT_EQ(session->in_flight(), 0u);
            }
            call("quick", false);
            const Raw served = co_await answer();
            EXPECT_EQ(served["id"], 2) << served;
            EXPECT_EQ(served["result"]["content"][0]["text"], "quick") << served;
            // Only the last call counts: none of the 40 failures reached the handler.
            EXPECT_EQ(handler->started, 1);

            transport->end();
            EXPECT_EQ(co_await session->wait(), mcp::QuitReason::closed);
            co_await session->drain(std::chrono::seconds(30));
            EXPECT_EQ(session->in_flight(), 0u);
            EXPECT_EQ(slots->taken(), 0u);
        }());
    }
}

// When not even the error can be written, the session ends with that
// failure rather than leave its client waiting, its id and place given back.
TEST(Session, ARequestThatCannotStartNorBeAnsweredEndsTheSession) {
    net::Runtime runtime({.io_threads = 2, .blocking_threads = 1});
    auto transport = std::make_shared<MemoryTransport>();
    auto handler = std::make_shared<Handler>();
    auto slots = std::make_shared<mcp::Slots>(1);

    runtime.run([&]() -> asio::awaitable<void> {
        transport->deliver(request(1, "initialize"));
        auto session = co_await mcp::serve_server(handler, transport, runtime.executor());
        (void)co_await transport->next();
        // Set only after the answer to initialize has been read, since the handshake needs a
        // working send.
        transport->refuse_sends = true;
        mcp::Incoming incoming{mcp::jsonrpc::parse(request(2, "ping"))};
        incoming.slot = std::move(*mcp::Slots::take(slots));
        incoming.on_gone = no_memory_for_the_hook;
        transport->deliver(std::move(incoming));
        // wait rethrows what ended the session: here the bad_alloc of an answer that could not be
        // sent.
        EXPECT_THROW(co_await session->wait(), std::bad_alloc);
        // Read once, without polling, so the cleanup must be complete before wait throws.
        EXPECT_EQ(session->in_flight(), 0u);
        EXPECT_EQ(slots->taken(), 0u);
    }());
}

TEST(Slots, AreTakenUpToTheirBoundAndTheOneTheyLieWithin) {
    auto held = std::make_shared<mcp::Slots>(3);
    // Alice and Bob may hold two places each, but share the three of held, so a take needs room in
    // both its own bound and the outer one.
    auto alice = std::make_shared<mcp::Slots>(2, held);
    auto bob = std::make_shared<mcp::Slots>(2, held);
    auto a1 = mcp::Slots::take(alice);
    auto a2 = mcp::Slots::take(alice);
    ASSERT_TRUE(a1 && a2);
    // Alice has 2 of 2 while held still has 2 of 3, so her own bound is the one that refuses.
    EXPECT_EQ(mcp::Slots::take(alice).error(), mcp::Slots::Full::own);
    auto b1 = mcp::Slots::take(bob);
    ASSERT_TRUE(b1);
    // Bob has only 1 of 2, but held is at 3 of 3 with Alice's two, so the refusal comes from the
    // outer bound.
    EXPECT_EQ(mcp::Slots::take(bob).error(), mcp::Slots::Full::within);
    EXPECT_EQ(held->taken(), 3u);
    EXPECT_EQ(bob->taken(), 1u);  // the refusal took nothing
    a1->give_back();
    a1->give_back();  // once only
    // The second call changes nothing: held goes from 3 to 2, not to 1.
    EXPECT_EQ(held->taken(), 2u);
    auto b2 = mcp::Slots::take(bob);
    ASSERT_TRUE(b2);
    // Moving hands over the place without changing a count: Bob is still at 2 and held at 3.
    mcp::Slot moved = std::move(*b2);
    // The place from b2 is freed and the one from b1 kept, so Bob falls from 2 to 1 and held from
    // 3 to 2, the other place being Alice's a2.
    moved = std::move(*b1);  // the slot it held goes back
    EXPECT_EQ(bob->taken(), 1u);
    EXPECT_EQ(held->taken(), 2u);
}

}  // namespace
