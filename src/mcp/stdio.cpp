#include "mcp/stdio.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/error.hpp"
#include "mcp/jsonrpc.hpp"
#include "net/async_queue.hpp"
#include "sys/error.hpp"

namespace mcp {
namespace {

// A line longer than this is answered as unreadable as soon as it passes the
// bound, and the rest of it is dropped as it arrives.
constexpr std::size_t max_line = max_message_bytes;
// A long line is gathered in pieces of this size, so that it is not copied
// over and over while it grows.
constexpr std::size_t piece_size = std::size_t{1} << 20;

// Writes the whole text: 0, or the errno of the write the descriptor refused.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

// What every receive throws once a write has failed.
std::exception_ptr output_failure(int code) {
    try {
        try {
            throw sys::SystemError("write", code);
        } catch (...) {
            base::rethrow_with_context("cannot write to standard output; the MCP client can no longer be answered");
        }
    } catch (...) {
        return std::current_exception();
    }
}

// The answer to a line that memory could not be had for, to gather or to parse.
std::string no_memory_answer() {
    return jsonrpc::error_response(nullptr,
                                   McpError(code::internal_error, "Internal error: no memory for the message"));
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
    bool writing = false;  // a message taken from `outgoing` is being written
    /// The failed write: nothing more is read or written.
    std::exception_ptr failure;
    /// Told when `outgoing` has emptied while flushed() waits.
    net::AsyncQueue<bool> flushes;
    bool flush_awaited = false;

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
                take(data.substr(0, nl), nl != std::string_view::npos);
                if (nl == std::string_view::npos) break;
                data.remove_prefix(nl + 1);
            }
        }
        // A last message without its line end still counts.
        take({}, true);
        lines.close();
    }

    // Part of the current line, and whether the line ends with it. A line
    // that memory cannot be had for is answered as unreadable and dropped
    // up to its end, as one too long is: the reader goes on with the next.
    void take(std::string_view part, bool ends) noexcept {
        try {
            gather(part);
            if (ends) end_line();
        } catch (const std::exception&) {
            drop_line(ends);
        }
    }

    void drop_line(bool ended) noexcept {
        const bool answered = skipping;
        std::vector<std::string>().swap(pieces);
        gathered = 0;
        skipping = !ended;
        if (answered) return;
        try {
            send(no_memory_answer());
        } catch (const std::exception&) {
            // Not even the answer could be made: the line is dropped unanswered.
        }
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
            if (stopping || failure) return;
            outgoing.push_back(std::move(message));
        }
        ready.notify_one();
    }

    void write_loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [this] { return stopping || !outgoing.empty(); });
            if (outgoing.empty()) return;
            std::string message = std::move(outgoing.front());
            outgoing.pop_front();
            writing = true;
            lock.unlock();
            message += '\n';
            const int failed = write_all(out, message);
            lock.lock();
            writing = false;
            if (failed != 0) {
                // The reader is gone: what is queued and what comes later is
                // dropped, and reading stops, as nothing read could be answered.
                failure = output_failure(failed);
                outgoing.clear();
                stop_reading();
            }
            if (outgoing.empty() && flush_awaited) {
                flush_awaited = false;
                flushes.push(true);
            }
        }
    }

    void stop_reading() {
        const char byte = 1;
        [[maybe_unused]] const auto ignored = ::write(wake[1], &byte, 1);
        lines.close();
    }

    void check_output() {
        std::lock_guard lock(mutex);
        if (failure) std::rethrow_exception(failure);
    }
};

StdioTransport::StdioTransport(int in, int out) : state_(std::make_shared<State>()) {
    state_->in = in;
    state_->out = out;
    if (::pipe2(state_->wake, O_CLOEXEC) != 0) {
        throw base::Error("cannot create the stdio transport's wake-up pipe");
    }
    try {
        state_->reader = std::thread([s = state_.get()] { s->read_loop(); });
        state_->writer = std::thread([s = state_.get()] { s->write_loop(); });
    } catch (const std::exception&) {
        // A thread left running would end the process as the state goes.
        if (state_->reader.joinable()) {
            state_->stop_reading();
            state_->reader.join();
        }
        ::close(state_->wake[0]);
        ::close(state_->wake[1]);
        base::rethrow_with_context("cannot start the threads that read and write standard I/O");
    }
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
    state_->check_output();
    auto line = co_await state_->lines.pop();
    if (!line) {
        state_->check_output();
        co_return std::nullopt;
    }
    try {
        co_return Incoming{jsonrpc::parse(*line)};
    } catch (const std::bad_alloc&) {
        // Answered as a line too large to gather is, once the line has gone.
    }
    line.reset();
    co_return Incoming{jsonrpc::Invalid{no_memory_answer()}};
}

void StdioTransport::send(std::string message) { state_->send(std::move(message)); }

void StdioTransport::close() { state_->stop_reading(); }

void StdioTransport::check_output() const { state_->check_output(); }

boost::asio::awaitable<void> StdioTransport::flushed() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->outgoing.empty() && !state_->writing) co_return;
        state_->flush_awaited = true;
    }
    co_await state_->flushes.pop();
}

}  // namespace mcp
