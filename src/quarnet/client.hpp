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
// one fails with Transport as soon as the limit is passed. A request URL may
// be at most max_request_url_bytes long; a longer one fails with Transport
// before anything is sent.
//
// Reads are retried (three attempts, pauses of 200 and 800 ms) on a missing
// answer and on 5xx; writes are sent exactly once. The token is only ever
// sent to the base URL's own origin, and only http and https URLs are
// requested. Every failure is a ClientError naming the request's URL.

#include "base/digest.hpp"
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
/// Far past what a tracker or the proxy before it takes in a request line.
inline constexpr std::size_t max_request_url_bytes = std::size_t{64} << 10;

/// Takes a download's bytes in order as they arrive. What it throws ends the
/// download and reaches the caller as it is.
using DownloadSink = std::function<void(std::string_view bytes)>;

/// A decoded reply beside the SHA-256 of the bytes it was read from: what the
/// tracker sent, whatever the record keeps of it.
template <class T>
struct Digested {
    T value;
    /// 64 lowercase hexadecimal digits.
    std::string body_sha256;
};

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

/// A 2xx answer's body and the URL that was asked.
struct Reply {
    std::string url;
    std::string body;
};

boost::asio::awaitable<Reply> get_body(StatePtr state, std::string path);
boost::asio::awaitable<Reply> post_body(StatePtr state, std::string path, base::json::Raw body);
boost::asio::awaitable<Reply> post_form(StatePtr state, std::string path, net::MultipartBody form);

/// Throws Decode for `url`; call only while handling the reader's error.
[[noreturn]] void throw_decode(std::string url);

template <class T>
T decode(const Reply& reply) {
    try {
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
boost::asio::awaitable<Digested<T>> get_json_digested(StatePtr state, std::string path) {
    const Reply reply = co_await get_body(std::move(state), std::move(path));
    co_return Digested<T>{decode<T>(reply), base::digest::sha256_hex(reply.body)};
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

    /// GET of a full URL with the given Accept value, up to three attempts.
    boost::asio::awaitable<Fetched> get_with_retry(std::string url, std::string accept) const;

    /// GET of base URL + `path` (which carries its query, already
    /// percent-encoded), the JSON reply decoded into T.
    template <class T>
    boost::asio::awaitable<T> get_json(std::string path) const {
        return detail::get_json<T>(state_, std::move(path));
    }

    /// As get_json, with the digest of the reply's bytes.
    template <class T>
    boost::asio::awaitable<Digested<T>> get_json_digested(std::string path) const {
        return detail::get_json_digested<T>(state_, std::move(path));
    }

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
    /// Past ClientOptions::max_download bytes it fails with Transport.
    boost::asio::awaitable<DownloadedFile> download(std::string link, DownloadSink sink) const;

private:
    explicit Client(detail::StatePtr state) : state_(std::move(state)) {}
    detail::StatePtr state_;
};

}  // namespace quarnet::client
