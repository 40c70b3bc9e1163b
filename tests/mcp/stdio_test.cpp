// The standard-I/O transport over real pipes: how lines are cut, the bound
// on one line's length, an output whose reader has gone, and a session on
// it whose requests cannot start.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/session.hpp"
#include "mcp/stdio.hpp"
#include "net/runtime.hpp"
#include "sys/signals.hpp"

namespace {

constexpr std::size_t kBound = std::size_t{64} << 20;

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void close_write() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Sends `count` bytes `c` in writes of an odd size, so that lines end
// anywhere inside the transport's reads.
void fill(int fd, char c, std::size_t count) {
    const std::string block(65536 + 7, c);
    for (; count > block.size(); count -= block.size()) write_all(fd, block);
    write_all(fd, std::string_view(block).substr(0, count));
}

struct Exchange {
    std::vector<std::string> received;
    std::string written;
};

// The method of each notification received, "(invalid)" for a line that is
// not a message.
boost::asio::awaitable<void> receive_all(mcp::StdioTransport& transport, std::vector<std::string>& into) {
    while (auto incoming = co_await transport.receive()) {
        const auto* message = std::get_if<mcp::jsonrpc::Message>(&incoming->message);
        const auto* note = message ? std::get_if<mcp::jsonrpc::Notification>(message) : nullptr;
        into.push_back(note ? note->method : "(invalid)");
    }
}

// A notification line whose method is `method`, `size` bytes long without
// its line end (a padding parameter makes up the length).
std::string notification(std::string_view method, std::size_t size = 0) {
    std::string head = R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":{"p":")";
    const std::string tail = "\"}}";
    if (size < head.size() + tail.size()) return R"({"jsonrpc":"2.0","method":")" + std::string(method) + "\"}";
    head.append(size - head.size() - tail.size(), 'x');
    return head + tail;
}

// Runs a transport on pipes while `feed` writes its input and then ends it;
// gives back every message received and what the transport wrote.
Exchange exchange(const std::function<void(int)>& feed) {
    Pipe in;
    Pipe out;
    Exchange result;
    {
        net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
        mcp::StdioTransport transport(in.read, out.write);
        std::thread feeder([&] {
            feed(in.write);
            in.close_write();
        });
        runtime.run(receive_all(transport, result.received));
        feeder.join();
    }
    // The transport has written what it sent and joined its threads.
    out.close_write();
    char buffer[4096];
    for (ssize_t got; (got = ::read(out.read, buffer, sizeof buffer)) > 0;) {
        result.written.append(buffer, static_cast<std::size_t>(got));
    }
    return result;
}

TEST(StdioTransport, LinesComeWithoutTheirEndsAndBlankOnesAreSkipped) {
    const std::string input =
        notification("one") + "\r\n  \n\n\t" + notification("two") + " \nnot json\n" + notification("last");
    for (const std::size_t step : {1u, 3u, 4096u}) {
        const Exchange got = exchange([&](int fd) {
            for (std::size_t at = 0; at < input.size(); at += step) write_all(fd, input.substr(at, step));
        });
        EXPECT_EQ(got.received, (std::vector<std::string>{"one", "two", "(invalid)", "last"})) << step;
        EXPECT_EQ(got.written, "");
    }
}

TEST(StdioTransport, ALineAtTheBoundIsKeptAndALongerOneIsAnsweredAndDropped) {
    const Exchange got = exchange([](int fd) {
        write_all(fd, notification("at-the-bound", kBound) + "\n");
        fill(fd, 'b', kBound + 1);
        write_all(fd, "\n" + notification("after") + "\n");
        fill(fd, 'c', kBound + 5);  // the last line, without its end
    });
    EXPECT_EQ(got.received, (std::vector<std::string>{"at-the-bound", "after"}));
    const std::string refusal =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: message longer than 64 MiB"}})"
        "\n";
    EXPECT_EQ(got.written, refusal + refusal);
}

// The client has closed its end of our output but not its input: the first
// failed write stops the reading, and the failure is what every receive gives.
TEST(StdioTransport, AFailedWriteStopsTheReadingAndIsThrownFromThenOn) {
    sys::signals::ignore_sigpipe();  // as the program does: the write fails instead
    Pipe in;
    Pipe out;
    out.close_read();
    net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
    mcp::StdioTransport transport(in.read, out.write);
    EXPECT_NO_THROW(transport.check_output());
    transport.send(R"({"jsonrpc":"2.0","id":1,"result":{}})");
    runtime.run(transport.flushed());
    write_all(in.write, notification("unread") + "\n");
    const auto receive = [&]() -> boost::asio::awaitable<void> { co_await transport.receive(); };
    for (const auto& attempt : std::vector<std::function<void()>>{[&] { runtime.run(receive()); },
                                                                  [&] { transport.check_output(); }}) {
        try {
            attempt();
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& error) {
            EXPECT_EQ(base::error_line(error),
                      "cannot write to standard output; the MCP client can no longer be answered: write: Broken pipe");
        }
    }
    // Later answers are dropped, not queued.
    transport.send(R"({"jsonrpc":"2.0","id":2,"result":{}})");
    runtime.run(transport.flushed());
}

// Hands on what the standard-I/O transport reads, each request after the
// handshake with a hook that fails as an allocation does once the engine
// has registered it under its id.
class FailingStarts final : public mcp::Transport {
public:
    explicit FailingStarts(std::shared_ptr<mcp::StdioTransport> inner) : inner_(std::move(inner)) {}
    boost::asio::awaitable<std::optional<mcp::Incoming>> receive() override {
        auto incoming = co_await inner_->receive();
        const auto* message = incoming ? std::get_if<mcp::jsonrpc::Message>(&incoming->message) : nullptr;
        const auto* request = message ? std::get_if<mcp::jsonrpc::Request>(message) : nullptr;
        if (request && request->method != "initialize") {
            incoming->on_gone = [](std::function<void()>) { throw std::bad_alloc(); };
        }
        co_return incoming;
    }
    void send(std::string message) override { inner_->send(std::move(message)); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<mcp::StdioTransport> inner_;
};

class NoTools final : public mcp::ServerHandler {
public:
    mcp::ServerInfo get_info() const override { return {"test", "1.0", "", mcp::Raw{{"tools", mcp::Raw::object()}}}; }
    std::vector<mcp::Tool> list_tools() const override { return {}; }
    std::optional<mcp::Tool> get_tool(std::string_view) const override { return std::nullopt; }
    boost::asio::awaitable<mcp::CallToolResult> call_tool(mcp::CallToolParams params,
                                                          mcp::RequestContext) const override {
        co_return mcp::CallToolResult{params.name, false};
    }
};

// Each request that cannot start is answered on the output with the
// internal error for its id, the id is free for the next, and at the end of
// its input the session ends with nothing left in flight.
TEST(StdioTransport, ASessionWhoseRequestsCannotStartAnswersEachAndEndsAtTheEndOfItsInput) {
    constexpr int failures = 40;
    Pipe in;
    Pipe out;
    {
        net::Runtime runtime({.io_threads = 1, .blocking_threads = 1});
        auto stdio = std::make_shared<mcp::StdioTransport>(in.read, out.write);
        std::thread feeder([&] {
            write_all(in.write, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n");
            for (int i = 0; i < failures; ++i) write_all(in.write, R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
            in.close_write();
        });
        runtime.run([&]() -> boost::asio::awaitable<void> {
            auto failing = std::make_shared<FailingStarts>(stdio);
            auto session = co_await mcp::serve_server(std::make_shared<NoTools>(), failing, runtime.executor());
            EXPECT_EQ(co_await session->wait(), mcp::QuitReason::closed);
            co_await session->drain(std::chrono::seconds(30));
            EXPECT_EQ(session->in_flight(), 0u);
            co_await stdio->flushed();
        }());
        feeder.join();
    }
    out.close_write();
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out.read, buffer, sizeof buffer)) > 0;) {
        written.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = written.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(written.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), std::size_t{failures + 1}) << written;
    const std::string failed = R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,)"
                               R"("message":"Internal error: no memory to handle the request"}})";
    for (int i = 1; i <= failures; ++i) EXPECT_EQ(lines[i], failed);
}

}  // namespace
