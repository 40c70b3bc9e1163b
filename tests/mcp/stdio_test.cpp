// The standard-I/O transport over real pipes: how lines are cut, the bound
// on one line's length, and an output whose reader has gone.

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "mcp/jsonrpc.hpp"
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

}  // namespace
