#pragma once
// The server side's plain request and response values. Handlers and layers
// see only these; Beast stays inside the connection code.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/extensions.hpp"
#include "net/peer_address.hpp"
#include "net/server/body_text.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace net::server {

/// Header fields in arrival (or insertion) order; names compare without
/// ASCII case. Their names and values are kept in one block of text: a
/// request's fields cost one block, however many there are, and the fields
/// of a large head take a head block (block_memory.hpp), of the one size
/// every large head's text takes. Their index grows by
/// doubling, so that n fields cost a time and memory linear in n.
class Headers {
public:
    struct Field {
        std::string_view name;
        std::string_view value;
    };

    Headers() noexcept = default;
    Headers(const Headers& other);
    Headers(Headers&& other) noexcept;
    Headers& operator=(Headers other) noexcept;
    ~Headers();

    /// The value of the first field named `name`.
    std::optional<std::string_view> first(std::string_view name) const;
    /// Every value of the fields named `name`, in order.
    std::vector<std::string_view> all(std::string_view name) const;
    std::size_t count(std::string_view name) const;

    /// The views given out before stay valid until the fields change.
    /// `name` and `value` may be views of these fields themselves.
    void add(std::string_view name, std::string_view value);
    /// Replaces every field named `name` with one.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);

    /// Every field in order, as views valid until the fields change.
    std::vector<Field> fields() const;

    /// The bytes the fields would hold, their text's block and their index,
    /// once a field of `name_size` and `value_size` bytes is added: for
    /// charging memory before it is taken.
    std::size_t held_with(std::size_t name_size, std::size_t value_size) const;
    /// Room for `bytes` of field text in all, taken at once: a head's fields,
    /// whose text can be no longer than the head, then take one block of
    /// about their size rather than doubling into it.
    void reserve_text(std::size_t bytes);

    void swap(Headers& other) noexcept;

private:
    // Offsets into the text: a head's fields are small, and an entry per
    // field is most of what a head of many short fields holds.
    struct Entry {
        std::uint32_t at;
        std::uint32_t name_size;
        std::uint32_t value_size;
    };
    /// Gives the text's block back and takes `text`, which holds its bytes now.
    void adopt_text(char* text, std::size_t capacity, bool head_block) noexcept;
    Field field(const Entry& entry) const {
        return {{text_ + entry.at, entry.name_size}, {text_ + entry.at + entry.name_size, entry.value_size}};
    }

    std::vector<Entry> entries_;
    char* text_ = nullptr;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    bool on_head_block_ = false;
};

/// Typed values that layers attach to a request: one per type.
using Extensions = base::Extensions;

struct Request;
struct Response;

/// Makes the answer to a body longer than its route accepts, when one comes.
using BodyRefusal = std::function<Response()>;

/// What follows a request's head on its connection. It is read only once the
/// route is known and the checks that need only the head have let the
/// request through, so a refused request costs its head alone.
class BodySource {
public:
    virtual ~BodySource() = default;
    /// The whole body, within what the layers set on `request` (its
    /// `body_limit`, `body_time_limit` and `caller_verified`), or none when
    /// it is longer than the limit; what is left of it then stays unread.
    /// Throws a Rejection when the body cannot be taken in (no room for it
    /// in memory, too slow), anything else when the connection fails first.
    virtual boost::asio::awaitable<std::optional<BodyText>> read(const Request& request) = 0;
};

/// A part of the body budget that a handler fills with what it holds beside
/// its body (a tool call's replies from another service), as it grows and
/// shrinks. What it holds at the end stays held while the answer is written,
/// and goes back with what was built from the body: once the exchange is
/// over and the last copy of it is gone.
class HeldBeside {
public:
    virtual ~HeldBeside() = default;
    /// Takes `bytes` more; false, taking nothing, when the budget has no
    /// room for them now.
    virtual bool grow(std::size_t bytes) = 0;
    /// Gives back `bytes` of what it took.
    virtual void shrink(std::size_t bytes) noexcept = 0;
};

/// What a request's connection offers a handler that builds something from
/// the body (a parsed form or message), whose memory can be many times the
/// body's and whose parse can take long.
class BodyWork {
public:
    virtual ~BodyWork() = default;
    /// What is built from the body holds `bytes` more: charged beside the
    /// body, to the same part of the body budget, until the exchange ends
    /// (or later, see keep()). Throws a Rejection when there is no room: 503
    /// with Retry-After, or 413 when the budget could never hold the
    /// request. One thread at a time, any thread, while the exchange lasts.
    virtual void charge(std::size_t bytes) = 0;
    /// What is built from the body outlives the exchange (a parsed message
    /// handed on, to be read and freed later elsewhere): what is charged,
    /// before and after, goes back only once the exchange is over and the
    /// last copy of the keeper returned is gone, on whatever thread that is.
    virtual std::shared_ptr<const void> keep() = 0;
    /// Where the handler holds what it gathers beside the body, in the same
    /// part of the budget as what is built from it: one user at a time,
    /// after the body is read; it keeps that part as keep() does.
    virtual std::shared_ptr<HeldBeside> beside() = 0;
    /// Runs `job` on a thread that serves no connection (in place where the
    /// server has none) and resumes the awaiting coroutine where it ran;
    /// rethrows what `job` threw.
    virtual boost::asio::awaitable<void> off_loop(std::move_only_function<void()> job) = 0;
};

struct Request {
    /// As sent: "GET", "POST", ...
    std::string method;
    /// The request target exactly as sent.
    std::string target;
    /// The target's path, "/" when it has none.
    std::string path;
    /// The target's query without "?"; absent without one.
    std::optional<std::string> query;
    Headers headers;
    /// The body: read by the router, within `body_limit`, just before the
    /// route's handler runs.
    BodyText body;
    /// Where the body is still to be read from; none once it is read, and
    /// for a request built whole.
    BodySource* unread_body = nullptr;
    /// How much body the route accepts; set by the body-limit layer.
    std::size_t body_limit = std::numeric_limits<std::size_t>::max();
    /// The answer to a longer body; the framework's 413 when none.
    std::shared_ptr<const BodyRefusal> body_refusal;
    /// How long after its head the body may take to arrive, whatever its
    /// pace; set by the body-time layer, the server's own limit when none.
    std::optional<std::chrono::milliseconds> body_time_limit;
    /// Set by a layer that has checked the caller's credentials before the
    /// body is read (a bearer gate): such a body may use all the memory the
    /// server keeps for bodies, a stranger's only a share of it.
    bool caller_verified = false;
    /// Where what is built from the body is charged and parsed; none for a
    /// request built whole: nothing is charged, and parsing runs in place.
    BodyWork* body_work = nullptr;
    /// The connection's peer (behind a proxy, the proxy); none for a
    /// request built whole.
    std::optional<IpAddress> peer;
    Extensions extensions;
};

/// Splits a request target into path and query.
void set_target(Request& request, std::string target);

/// A body sent while it is produced (an event stream): the connection
/// writes each piece as one chunk as soon as it comes.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    /// The next piece; none ends the body.
    virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
    /// The server is stopping: a stream without a natural end should end
    /// now. Called from any thread, possibly more than once.
    virtual void stop() {}
    /// The client has gone (closed its end of the connection, or reset it)
    /// while the stream waited for its next piece: what it waits for may
    /// stop. Called at most once, from the connection's strand.
    virtual void abandoned() {}
    /// Whether the head may wait for the first piece. A reply about to come
    /// says yes, so that an answer ready at once leaves with its head and
    /// end in one write; an open-ended stream says no, as its head tells
    /// the client at once that the stream is open.
    virtual bool head_waits() const { return false; }
    /// True once next() would yield none without waiting; the end of the
    /// body then goes out with the last piece.
    virtual bool ended() const { return false; }
};

struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::string body;
    /// When set, the body comes from here, chunked, and `body` is unused.
    std::shared_ptr<BodyStream> stream;
    /// Set where one of the service's own bounds refuses the request (a
    /// queue full, the body budget taken, every held connection in use): no
    /// fault, whatever the status, so the request tracing logs no error for
    /// it. The refusal logs its own rate-limited warning
    /// (base/log/rate_limited.hpp) where it is made; the 503 of a stop
    /// that ends the work in progress is set so too.
    bool refused_at_bound = false;

    /// A body with its Content-Type.
    static Response text(std::uint16_t status, std::string body,
                         std::string content_type = "text/plain; charset=utf-8");
    /// No body, no Content-Type.
    static Response empty(std::uint16_t status);
};

/// The framework's answer to a body longer than its route accepts.
Response body_too_large();

/// A request refused with the answer the client gets: by the framework's
/// readers before the handler's own code runs (an unreadable form, JSON or
/// query: its status and plain text), or by a check that a handler calls on
/// its way (a gate's page, a protocol's error document). The router answers it.
class Rejection : public base::Error {
public:
    /// Answered as plain text.
    Rejection(std::uint16_t status, std::string text);
    /// Answered with `answer` as it is.
    explicit Rejection(Response answer);
    std::uint16_t status() const { return answer_.status; }
    const Response& response() const { return answer_; }

private:
    Response answer_;
};

}  // namespace net::server
