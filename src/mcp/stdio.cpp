#include "mcp/stdio.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/error.hpp"
#include "mcp/jsonrpc.hpp"
#include "net/async_queue.hpp"

namespace mcp {
namespace {

// A line longer than this is answered as unreadable as soon as it passes the
// bound, and the rest of it is dropped as it arrives.
constexpr std::size_t max_line = max_message_bytes;
// A long line is gathered in pieces of this size, so that it is not copied
// over and over while it grows.
constexpr std::size_t piece_size = std::size_t{1} << 20;

// Writes the whole text; false once the descriptor refuses it.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

struct StdioTransport::State {
    int in;
    int out;
    int wake[2] = {-1, -1};  // written to by close(): the reader's poll wakes up
    net::AsyncQueue<std::string> lines;

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> outgoing;
    bool stopping = false;

    std::thread reader;
    std::thread writer;

    // The line being gathered: the first piece grows as any text does, up to
    // piece_size; the others are made at that size.
    std::vector<std::string> pieces;
    std::size_t gathered = 0;
    // The line passed max_line: it has been answered, and is dropped up to its end.
    bool skipping = false;

    void read_loop() {
        char chunk[65536];
        for (;;) {
            pollfd fds[2] = {{in, POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) break;
            const auto got = ::read(in, chunk, sizeof chunk);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                break;
            }
            if (got == 0) break;
            std::string_view data(chunk, static_cast<std::size_t>(got));
            for (;;) {
                const std::size_t nl = data.find('\n');
                gather(data.substr(0, nl));
                if (nl == std::string_view::npos) break;
                end_line();
                data.remove_prefix(nl + 1);
            }
        }
        // A last message without its line end still counts.
        end_line();
        lines.close();
    }

    // Part of the current line, without a line feed.
    void gather(std::string_view part) {
        if (skipping || part.empty()) return;
        if (part.size() > max_line - gathered) {
            refuse_line();
            return;
        }
        gathered += part.size();
        while (!part.empty()) {
            if (pieces.empty() || pieces.back().size() == piece_size) {
                pieces.emplace_back();
                if (pieces.size() > 1) pieces.back().reserve(piece_size);
            }
            const std::size_t room = std::min(part.size(), piece_size - pieces.back().size());
            pieces.back().append(part.substr(0, room));
            part.remove_prefix(room);
        }
    }

    void end_line() {
        if (!skipping) {
            std::string line;
            if (pieces.size() == 1) {
                line = std::move(pieces.front());
            } else {
                line.reserve(gathered);
                for (const std::string& piece : pieces) line += piece;
            }
            emit(std::move(line));
        }
        pieces.clear();
        gathered = 0;
        skipping = false;
    }

    void refuse_line() {
        std::vector<std::string>().swap(pieces);
        gathered = 0;
        skipping = true;
        send(jsonrpc::error_response(nullptr, McpError(code::parse_error, "Parse error: message longer than 64 MiB")));
    }

    void emit(std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) return;
        lines.push(std::move(line));
    }

    void send(std::string message) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            outgoing.push_back(std::move(message));
        }
        ready.notify_one();
    }

    void write_loop() {
        bool broken = false;
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return stopping || !outgoing.empty(); });
            if (outgoing.empty()) return;
            std::string message = std::move(outgoing.front());
            outgoing.pop_front();
            lock.unlock();
            message += '\n';
            if (!broken) broken = !write_all(out, message);
            lock.lock();
        }
    }
};

StdioTransport::StdioTransport(int in, int out) : state_(std::make_shared<State>()) {
    state_->in = in;
    state_->out = out;
    if (::pipe2(state_->wake, O_CLOEXEC) != 0) {
        throw base::Error("cannot create the stdio transport's wake-up pipe");
    }
    state_->reader = std::thread([s = state_.get()] { s->read_loop(); });
    state_->writer = std::thread([s = state_.get()] { s->write_loop(); });
}

StdioTransport::~StdioTransport() {
    close();
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    state_->reader.join();
    state_->writer.join();
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
}

boost::asio::awaitable<std::optional<Incoming>> StdioTransport::receive() {
    auto line = co_await state_->lines.pop();
    if (!line) co_return std::nullopt;
    co_return Incoming{jsonrpc::parse(*line)};
}

void StdioTransport::send(std::string message) { state_->send(std::move(message)); }

void StdioTransport::close() {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(state_->wake[1], &byte, 1);
    state_->lines.close();
}

}  // namespace mcp
