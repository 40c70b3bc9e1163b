#pragma once
// The authenticated connection to one tracker: its base URL and API token
// bound to one HTTP client, and the request operations that every REST call
// goes through.
//
//   net::HttpEngine engine(runtime.executor());   // one per process
//   auto client = quarnet::client::Client::create(engine, url, base::Secret(token));
//   auto me = co_await client.get_json<quarnet::models::User>("/api/users/me?fields=login");
//
// A Client is a cheap handle on immutable shared state: clients made from one
// engine share its connections, and any number of tasks may use one at once.
// An operation in flight keeps that state alive by itself.
//
// A reply body held in memory may be at most max_reply_bytes long; a longer
// one fails with Transport as soon as the limit is passed. A client given a
// ReadCharge (ClientOptions::charge) tells it what its reads hold as they
// grow: a reply's body as it arrives (given back once the body is read),
// and what the body is read into. A request URL may
// be at most max_request_url_bytes long; a longer one fails with Transport
// before anything is sent.
//
// Reads are retried (three attempts, pauses of 200 and 800 ms) on a missing
// answer and on 5xx; writes are sent exactly once. The token is only ever
// sent to the base URL's own origin, and only http and https URLs are
// requested. Every failure is a ClientError naming the request's URL.

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"
#include "net/multipart.hpp"
#include "quarnet/client/resolve_url.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace net {
class HttpEngine;
}

namespace quarnet::client {

/// The failure of a client request. Decode and Transport carry the JSON
/// reader's or the HTTP layer's error as their nested cause (source()), whose
/// text their message already ends with; Status has none.
class ClientError : public base::Error, public std::nested_exception, public base::CauseInMessage {
public:
    enum class Kind { Status, Decode, Transport };

    /// "HTTP {status} from {url}: {body}"
    static ClientError status_error(std::uint16_t status, std::string url, std::string body);
    /// "decode response from {url}: {source}"; `source` becomes the cause.
    static ClientError decode_error(std::string url, std::exception_ptr source);
    /// "transport error to {url}: {source}"; `source` becomes the cause.
    static ClientError transport_error(std::string url, std::exception_ptr source);

    Kind kind() const { return kind_; }
    /// The HTTP status of Status; 0 otherwise.
    std::uint16_t status() const { return status_; }
    /// The full URL of the request as sent (of one refused as too long, its
    /// start).
    const std::string& url() const { return url_; }
    /// The answer's body text of Status (lossy UTF-8, never shortened); empty otherwise.
    const std::string& body() const { return body_; }
    /// The inner error of Decode (a base::json::ReadError) and Transport
    /// (a net::HttpError); null for Status. Lives as long as this error.
    const std::exception* source() const;

private:
    ClientError(Kind kind, std::string text, std::uint16_t status, std::string url, std::string body,
                std::exception_ptr source);

    Kind kind_;
    std::uint16_t status_;
    std::string url_;
    std::string body_;
};

/// A read stopped because what it gathered passed a bound: what a paged read
/// may gather, or the memory a client's ReadCharge has for its reads. It
/// ends the whole operation: no step that tolerates a failed read (an
/// issue's sprints, one issue's work items) takes it for one.
class ReadBoundError : public base::Error {
public:
    using base::Error::Error;
};

/// Where a client's reads are held to a share of memory that its owner
/// keeps (ClientOptions::charge). One read at a time tells it, on
/// whatever thread the read runs.
class ReadCharge {
public:
    virtual ~ReadCharge() = default;
    /// Takes `bytes` more; throws ReadBoundError, taking nothing, when the
    /// share has no room for them.
    virtual void grow(std::size_t bytes) = 0;
    /// Gives back `bytes` of what was taken.
    virtual void shrink(std::size_t bytes) noexcept = 0;
};

/// The structured diagnostic form: `Status { status: 404, url: "...", body: "..." }`,
/// `Decode { url: "...", source: "..." }`, `Transport { url: "...", source: "..." }`.
std::string debug_form(const ClientError& error);

/// The 2xx answer of a GET.
struct Fetched {
    std::string bytes;
    /// The first Content-Type value, only when every byte of it is a tab or
    /// visible ASCII (0x20 to 0x7E).
    std::optional<std::string> content_type;
};

inline constexpr std::size_t max_reply_bytes = std::size_t{64} << 20;
/// What the replies of one paged read (quarnet::api's page loop) may come to
/// together, by default: a list of 100,000 issues with the fields `list`
/// asks takes about 115 MiB with a project's ten default custom fields,
/// twice that with twenty.
inline constexpr std::size_t max_paged_read_bytes = std::size_t{256} << 20;
/// Far past what a tracker or the proxy before it takes in a request line.
inline constexpr std::size_t max_request_url_bytes = std::size_t{64} << 10;

/// Takes a download's bytes in order as they arrive. What it throws ends the
/// download and reaches the caller as it is.
using DownloadSink = std::function<void(std::string_view bytes)>;

/// Looks at a decoded reply beside the bytes it was read from (what the
/// tracker sent, whatever the record keeps of it), before the bytes go.
template <class T>
using ReplyLook = std::function<void(const T& value, std::string_view body)>;

/// The result of Client::download.
struct DownloadedFile {
    /// The resolved absolute URL that was fetched.
    std::string url;
    /// Bytes handed to the sink.
    std::uint64_t size = 0;
    /// As in Fetched.
    std::optional<std::string> content_type;
};

namespace detail {
struct State;
using StatePtr = std::shared_ptr<const State>;

/// What a reply's body holds of a client's charge, given back when it goes.
class HeldReply {
public:
    HeldReply() = default;
    explicit HeldReply(std::shared_ptr<ReadCharge> charge) : charge_(std::move(charge)) {}
    HeldReply(HeldReply&& other) noexcept
        : charge_(std::move(other.charge_)), bytes_(std::exchange(other.bytes_, 0)) {}
    HeldReply& operator=(HeldReply&& other) noexcept {
        if (this != &other) {
            give_back();
            charge_ = std::move(other.charge_);
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~HeldReply() { give_back(); }

    /// Throws what the charge throws, taking nothing.
    void grow(std::size_t bytes) {
        if (!charge_) return;
        charge_->grow(bytes);
        bytes_ += bytes;
    }
    /// The charge that what the body is read into goes to; null without one.
    const std::shared_ptr<ReadCharge>& charge() const { return charge_; }

private:
    void give_back() noexcept {
        if (charge_ && bytes_ > 0) charge_->shrink(std::exchange(bytes_, 0));
    }

    std::shared_ptr<ReadCharge> charge_;
    std::size_t bytes_ = 0;
};

/// A 2xx answer's body and the URL that was asked.
struct Reply {
    std::string url;
    std::string body;
    HeldReply held;
};

boost::asio::awaitable<Reply> get_body(StatePtr state, std::string path);
boost::asio::awaitable<Reply> post_body(StatePtr state, std::string path, base::json::Raw body);
boost::asio::awaitable<Reply> post_form(StatePtr state, std::string path, net::MultipartBody form);

/// Throws Decode for `url`; call only while handling the reader's error.
[[noreturn]] void throw_decode(std::string url);

/// What the body builds is charged as it is read, and stays charged.
template <class T>
T decode(const Reply& reply) {
    try {
        if (const auto& charge = reply.held.charge()) {
            const base::json::Growth growth = [&charge](std::size_t bytes) { charge->grow(bytes); };
            return base::json::read_text<T>(reply.body, growth);
        }
        return base::json::read_text<T>(reply.body);
    } catch (const base::json::ReadError&) {
        throw_decode(reply.url);
    }
}

template <class T>
boost::asio::awaitable<T> get_json(StatePtr state, std::string path) {
    co_return decode<T>(co_await get_body(std::move(state), std::move(path)));
}

template <class T>
boost::asio::awaitable<T> get_json_inspected(StatePtr state, std::string path, ReplyLook<T> look) {
    const Reply reply = co_await get_body(std::move(state), std::move(path));
    T value = decode<T>(reply);
    look(value, reply.body);
    co_return value;
}

template <class T>
boost::asio::awaitable<T> post_json(StatePtr state, std::string path, base::json::Raw body) {
    co_return decode<T>(co_await post_body(std::move(state), std::move(path), std::move(body)));
}

template <class T>
boost::asio::awaitable<T> post_multipart_json(StatePtr state, std::string path, net::MultipartBody form) {
    co_return decode<T>(co_await post_form(std::move(state), std::move(path), std::move(form)));
}
}  // namespace detail

/// How a client treats what the tracker's answers point it at. The defaults
/// are the command line's, where the user chose the tracker; a service that
/// calls trackers its users name tightens both, and gives its engine
/// net::EngineOptions::public_peers_only.
struct ClientOptions {
    /// GETs follow same-origin redirects.
    bool follow_redirects = true;
    /// A download longer than this fails with Transport once the limit is passed.
    std::uint64_t max_download = std::numeric_limits<std::uint64_t>::max();
    /// What the replies of one paged read may come to together; past it
    /// the read fails with ReadBoundError.
    std::size_t max_paged_read = max_paged_read_bytes;
    /// Where what the reads hold is charged (a service's share of memory
    /// for one call); none on the command line.
    std::shared_ptr<ReadCharge> charge;
    /// Each request's whole time-out, from connecting until the last body byte.
    std::chrono::milliseconds timeout{10'000};
};

class Client {
public:
    /// A client over `engine` with the time-out of `options`. Every
    /// trailing slash of `base_url` is removed; nothing else is checked here:
    /// a base URL or token that cannot be used makes each request fail with
    /// Transport.
    static Client create(const net::HttpEngine& engine, std::string_view base_url, base::Secret token,
                         ClientOptions options = {});

    /// A copy whose requests call `on_sent` as each is about to go out to
    /// the tracker (net::Request::on_sent): from then on the tracker may
    /// have acted on it. It replaces this client's own, if any.
    Client observed(std::function<void()> on_sent) const;

    /// The base URL without trailing slashes.
    const std::string& base_url() const;
    /// ClientOptions::max_paged_read.
    std::size_t max_paged_read() const;

    /// GET of a full URL with the given Accept value, up to three attempts.
    boost::asio::awaitable<Fetched> get_with_retry(std::string url, std::string accept) const;

    /// GET of base URL + `path` (which carries its query, already
    /// percent-encoded), the JSON reply decoded into T.
    template <class T>
    boost::asio::awaitable<T> get_json(std::string path) const {
        return detail::get_json<T>(state_, std::move(path));
    }

    /// As get_json, handing `look` the value with the bytes it was read
    /// from, before they go.
    template <class T>
    boost::asio::awaitable<T> get_json_inspected(std::string path, ReplyLook<T> look) const {
        return detail::get_json_inspected<T>(state_, std::move(path), std::move(look));
    }

    /// Charges `bytes` more that the caller keeps of what this client read
    /// (rows gathered from pages, a text built from them) to the client's
    /// ReadCharge, until the charge goes; throws ReadBoundError when it has
    /// no room. Nothing without a charge.
    void hold(std::size_t bytes) const;

    /// One POST of `body` as compact JSON, the JSON reply decoded into T.
    template <class T>
    boost::asio::awaitable<T> post_json(std::string path, base::json::Raw body) const {
        return detail::post_json<T>(state_, std::move(path), std::move(body));
    }

    /// One POST of `body`; any 2xx answer is success, its body discarded.
    boost::asio::awaitable<void> post_ignore(std::string path, base::json::Raw body) const;

    /// One DELETE; any 2xx answer is success, its body discarded.
    boost::asio::awaitable<void> delete_ignore(std::string path) const;

    /// One POST of a multipart form, the JSON reply decoded into T.
    template <class T>
    boost::asio::awaitable<T> post_multipart_json(std::string path, net::MultipartBody form) const {
        return detail::post_multipart_json<T>(state_, std::move(path), std::move(form));
    }

    /// GET (with retries, Accept "*/*") of a link from a tracker reply,
    /// made absolute with resolve_youtrack_url, its 2xx body streamed to
    /// `sink` (no size limit). The token goes along only when the link lies
    /// on the base URL's origin. An attempt that failed after bytes reached
    /// the sink is not retried; the caller discards what the sink holds.
    /// Past ClientOptions::max_download bytes it fails with Transport. With
    /// a ReadCharge, what reaches the sink stays charged, as the caller
    /// keeps it.
    boost::asio::awaitable<DownloadedFile> download(std::string link, DownloadSink sink) const;

private:
    explicit Client(detail::StatePtr state) : state_(std::move(state)) {}
    detail::StatePtr state_;
};

}  // namespace quarnet::client
