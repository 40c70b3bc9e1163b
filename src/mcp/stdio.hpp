#pragma once
// The standard-I/O transport: newline-delimited JSON on two file
// descriptors (standard input and output by default). A reader thread and a
// writer thread do the blocking I/O, so no I/O thread ever waits on a pipe.
// A line longer than 64 MiB is answered with the parse error (id null) once
// it passes that bound, and the rest of it is read past without being kept.
// A line that memory cannot be had for, to gather or to parse, is answered
// "no memory for the message" (id null), and reading goes on.
// Once a write fails (the reader of the output has gone), reading stops and
// nothing more is written: receive() and check_output() throw that failure.

#include <memory>
#include <optional>
#include <string>

#include "mcp/transport.hpp"

namespace mcp {

class StdioTransport final : public Transport {
public:
    /// Starts the reader and writer threads on `in` and `out`; throws,
    /// with neither left running, when they cannot be started.
    explicit StdioTransport(int in = 0, int out = 1);
    /// Stops reading, writes what was sent, and joins both threads.
    ~StdioTransport() override;
    StdioTransport(const StdioTransport&) = delete;
    StdioTransport& operator=(const StdioTransport&) = delete;

    /// Throws the write failure once there is one.
    boost::asio::awaitable<std::optional<Incoming>> receive() override;
    void send(std::string message) override;
    void close() override;

    /// Throws the write failure, if a write has failed: "cannot write to
    /// standard output; the MCP client can no longer be answered" over the
    /// system's reason.
    void check_output() const;
    /// Completes once every message sent so far has been written, or
    /// dropped after a failed write.
    boost::asio::awaitable<void> flushed();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace mcp
