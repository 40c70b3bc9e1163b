#include "mcp/stdio.hpp"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "base/error.hpp"
#include "mcp/jsonrpc.hpp"
#include "net/async_queue.hpp"

namespace mcp {
namespace {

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

    void read_loop() {
        std::string buffer;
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
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
                emit(std::string_view(buffer).substr(start, nl - start));
            }
            buffer.erase(0, start);
        }
        // A last message without its line end still counts.
        emit(buffer);
        lines.close();
    }

    void emit(std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) return;
        lines.push(std::string(line));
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

void StdioTransport::send(std::string message) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->outgoing.push_back(std::move(message));
    }
    state_->ready.notify_one();
}

void StdioTransport::close() {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(state_->wake[1], &byte, 1);
    state_->lines.close();
}

}  // namespace mcp
