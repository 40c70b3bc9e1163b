#pragma once
// An in-process HTTP/1.1 server on 127.0.0.1 for tests: scripted replies per
// method and target, reply sequences, delays, broken bodies, dropped
// connections, and a journal of every request exactly as it arrived.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

struct Reply {
    enum class Kind {
        /// A whole answer.
        normal,
        /// Read the request, then close the connection without a byte.
        no_answer,
        /// Send the status line and fields with Content-Length
        /// `declared_length`, then only `body`, then close.
        broken_body,
        /// A chunked body of `body` repeated until `declared_length` bytes
        /// went out (0: until the peer leaves).
        chunked,
    };

    Kind kind = Kind::normal;
    unsigned code = 200;
    /// Sent in order after the status line; Content-Length is added.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Waited before anything is sent.
    std::chrono::milliseconds delay{0};
    /// Close the connection after the answer.
    bool close = false;
    std::size_t declared_length = 0;

    /// `body` with Content-Type application/json.
    static Reply json(unsigned code, std::string body);
    /// `body` with Content-Type text/plain.
    static Reply status(unsigned code, std::string body = {});
    static Reply text(unsigned code, std::string body, std::string content_type);
    static Reply no_answer();
    /// Declares `declared_length` bytes (default: two more than `partial`)
    /// and sends `partial` only.
    static Reply broken_body(unsigned code, std::string partial, std::size_t declared_length = 0);
    /// A chunked answer repeating `chunk`, `total` bytes long (0: endless).
    static Reply endless_chunks(unsigned code, std::string content_type, std::string chunk, std::size_t total = 0);

    Reply& header(std::string name, std::string value);
    Reply& after(std::chrono::milliseconds wait);
    Reply& closing();
};

/// One request as the server read it.
struct Recorded {
    std::string method;
    /// The request target exactly as sent.
    std::string target;
    /// Field names as sent, in order.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Equal for requests that came over the same TCP connection.
    std::uint64_t connection = 0;

    /// The first value of `name`, compared without ASCII case.
    std::optional<std::string> header(std::string_view name) const;
    /// The target without its query.
    std::string path() const;
};

enum class Match {
    /// The whole target, query included.
    exact,
    /// The target's path; the query is ignored.
    path,
    /// The target begins with the pattern.
    prefix,
};

class FakeTracker {
public:
    using Responder = std::function<Reply(const Recorded&)>;

    /// Starts listening on 127.0.0.1 on a free port.
    FakeTracker();
    ~FakeTracker();
    FakeTracker(const FakeTracker&) = delete;
    FakeTracker& operator=(const FakeTracker&) = delete;

    /// Scripts the reply to `method` on `target`. Exact routes win over path
    /// routes, path routes over prefix ones; among equals the newest wins.
    void on(std::string method, std::string target, Reply reply, Match match = Match::exact);
    /// Replies in turn; once they run out the last one repeats.
    void sequence(std::string method, std::string target, std::vector<Reply> replies, Match match = Match::exact);
    /// Computes each reply from the request.
    void on(std::string method, std::string target, Responder responder, Match match = Match::exact);
    /// The reply to unscripted requests; at first a 404 with a JSON body.
    void otherwise(Reply reply);

    /// "http://127.0.0.1:PORT", no trailing slash.
    std::string base_url() const;
    std::uint16_t port() const;
    /// TCP connections accepted so far.
    std::uint64_t connections() const;
    /// Every request so far, in the order they arrived.
    std::vector<Recorded> journal() const;
    /// The journal entries of `method` whose path (target without query) is `path`.
    std::vector<Recorded> requests(std::string_view method, std::string_view path) const;
    void clear_journal();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace support
