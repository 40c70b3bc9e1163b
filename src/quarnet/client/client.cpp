#include "quarnet/client.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "net/http_client.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace quarnet::client {

namespace log = base::log;

namespace detail {

struct State {
    std::string base_url;
    /// The base URL's origin ("https://host:8443") when it is an http or
    /// https URL; the token is sent to this origin and nowhere else.
    std::optional<std::string> origin;
    /// Shared by the observed copies.
    std::shared_ptr<const base::Secret> token;
    /// The token holds a byte that cannot stand in a header value.
    bool token_unsendable = false;
    ClientOptions options;
    net::HttpClient http;
    /// Client::observed's.
    std::function<void()> on_sent;
};

}  // namespace detail

namespace {

constexpr std::string_view log_target = "quarnet::client";
constexpr std::string_view accept_json = "application/json";
constexpr std::array<std::chrono::milliseconds, 3> pauses = {0ms, 200ms, 800ms};

using detail::State;

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

bool has_control_byte(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool is_2xx(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

bool is_5xx(std::uint16_t status) {
    return status >= 500 && status <= 599;
}

std::optional<std::string> visible_content_type(const net::Response& response) {
    const auto value = response.header("Content-Type");
    if (!value) {
        return std::nullopt;
    }
    const bool text = std::ranges::all_of(*value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == 0x09 || (byte >= 0x20 && byte <= 0x7e);
    });
    return text ? std::optional<std::string>(*value) : std::nullopt;
}

// What goes out besides the method, URL and body. Refusals are NoAnswerErrors,
// like the HTTP layer's own, so every caller treats them as "not sent".
std::vector<net::Header> request_headers(const State& state, const std::string& url, std::string_view accept) {
    const auto parsed = base::url::parse(url);
    if (!parsed || !is_web_scheme(parsed->scheme)) {
        throw net::NoAnswerError("not an http or https URL", false);
    }
    if (state.token_unsendable) {
        throw net::NoAnswerError("the API token holds a line break or another control character", false);
    }
    std::vector<net::Header> headers;
    // Both parsers must agree that the request stays on the tracker's own
    // origin: ours for the rule, the HTTP layer's for where it really goes.
    if (state.origin && parsed->origin() == *state.origin && net::same_origin(state.base_url, url)) {
        headers.push_back({"Authorization", fmt::format("Bearer {}", state.token->expose()), true});
    }
    headers.push_back({"Accept", std::string(accept)});
    return headers;
}

std::string body_text(std::string_view bytes) {
    return base::text::from_utf8_lossy(bytes);
}

// A URL no tracker takes fails at once, before it is parsed or sent, and
// names only its start: a base URL stored before its bound costs nothing.
void refuse_overlong(const std::string& url) {
    if (url.size() <= max_request_url_bytes) {
        return;
    }
    throw ClientError::transport_error(
        base::text::cut_to(url, 256),
        std::make_exception_ptr(base::Error(fmt::format("the request URL is {} bytes long, past the {} a request may be",
                                                        url.size(), max_request_url_bytes))));
}

// Told in the tracker's words. Not tried again: the same reply would be
// refused again.
ClientError no_memory_for_reply(std::string url) {
    return ClientError::transport_error(
        std::move(url), std::make_exception_ptr(net::NoMemoryError("no memory for the tracker's reply", false)));
}

asio::awaitable<void> pause(std::chrono::milliseconds length) {
    asio::steady_timer timer(co_await asio::this_coro::executor, length);
    co_await timer.async_wait(asio::use_awaitable);
}

// A body in memory is charged as it grows, to `held`.
void charge_into(net::Request& request, detail::HeldReply& held) {
    if (held.charge()) {
        request.hold = [&held](std::size_t bytes) { held.grow(bytes); };
    }
}

// Charges what the caller keeps until the charge goes.
void hold_more(const State& state, std::size_t bytes) {
    if (state.options.charge) state.options.charge->grow(bytes);
}

// One attempt of a GET: the answer, or the error that ends or continues the
// retry loop. `retry` tells which.
struct Attempt {
    std::optional<net::Response> response;
    detail::HeldReply held;
    std::optional<ClientError> error;
    bool retry = false;
};

asio::awaitable<Attempt> attempt_get(const State& state, const std::string& url, std::string_view accept,
                                     const DownloadSink& sink) {
    Attempt out{.held = detail::HeldReply(state.options.charge)};
    try {
        net::Request request{net::Method::get, url, request_headers(state, url, accept), {}};
        request.redirects = state.options.follow_redirects ? net::Redirects::same_origin_get : net::Redirects::none;
        request.max_body = max_reply_bytes;
        request.sink = sink;
        request.on_sent = state.on_sent;
        charge_into(request, out.held);
        auto response = co_await state.http.send(std::move(request));
        if (is_2xx(response.status)) {
            out.response = std::move(response);
        } else {
            out.error = ClientError::status_error(response.status, url, body_text(response.body));
            out.retry = is_5xx(response.status);
        }
    } catch (const net::NoMemoryError&) {
        out.error = no_memory_for_reply(url);
    } catch (const net::RefusedPeerError&) {
        out.error = ClientError::transport_error(url, std::current_exception());  // the same refusal every time
    } catch (const net::NoAnswerError&) {
        out.error = ClientError::transport_error(url, std::current_exception());
        out.retry = true;
    } catch (const net::BodyError& error) {
        if (is_2xx(error.status())) {
            out.error = ClientError::transport_error(url, std::current_exception());
        } else {
            out.error = ClientError::status_error(error.status(), url, {});
            out.retry = is_5xx(error.status());
        }
    }
    co_return out;
}

// A 2xx answer with what its body holds of the client's charge.
struct Got {
    Fetched fetched;
    detail::HeldReply held;
};

// With a sink, a 2xx body goes there and Fetched::bytes stays empty.
asio::awaitable<Got> get_with_retry(detail::StatePtr state, std::string url, std::string accept,
                                    DownloadSink sink = {}) {
    refuse_overlong(url);
    std::optional<ClientError> last;
    for (unsigned attempt = 0; attempt < pauses.size(); ++attempt) {
        if (attempt > 0) {
            co_await pause(pauses[attempt]);
            log::debug(log_target, "retrying GET", {{"url", url}, {"attempt", attempt}});
        }
        auto result = co_await attempt_get(*state, url, accept, sink);
        if (result.response) {
            co_return Got{Fetched{std::move(result.response->body), visible_content_type(*result.response)},
                          std::move(result.held)};
        }
        if (!result.retry) {
            throw std::move(*result.error);
        }
        last = std::move(result.error);
    }
    throw std::move(*last);
}

// One request of a write: sent once, never redirected, so that a write is
// reported done only when the tracker itself answered 2xx.
asio::awaitable<detail::Reply> send_once(detail::StatePtr state, net::Method method, std::string path,
                                         std::string content_type, std::string body) {
    auto url = state->base_url + path;
    refuse_overlong(url);
    std::optional<ClientError> failure;
    try {
        auto headers = request_headers(*state, url, accept_json);
        if (!content_type.empty()) {
            headers.push_back({"Content-Type", std::move(content_type)});
        }
        net::Request request{method, url, std::move(headers), std::move(body)};
        request.max_body = max_reply_bytes;
        request.on_sent = state->on_sent;
        detail::HeldReply held(state->options.charge);
        charge_into(request, held);
        auto response = co_await state->http.send(std::move(request));
        if (is_2xx(response.status)) {
            co_return detail::Reply{std::move(url), std::move(response.body), std::move(held)};
        }
        failure = ClientError::status_error(response.status, url, body_text(response.body));
    } catch (const net::NoMemoryError&) {
        failure = no_memory_for_reply(url);
    } catch (const net::NoAnswerError&) {
        failure = ClientError::transport_error(url, std::current_exception());
    } catch (const net::BodyError& error) {
        failure = is_2xx(error.status()) ? ClientError::transport_error(url, std::current_exception())
                                         : ClientError::status_error(error.status(), url, {});
    }
    throw std::move(*failure);
}

asio::awaitable<DownloadedFile> download(detail::StatePtr state, std::string link, DownloadSink sink) {
    refuse_overlong(state->base_url);  // before resolving parses it
    auto url = resolve_youtrack_url(state->base_url, link);
    std::uint64_t size = 0;
    const std::uint64_t limit = state->options.max_download;
    auto counted = [&size, &sink, &url, limit, &state](std::string_view bytes) {
        if (bytes.size() > limit - size) {
            throw ClientError::transport_error(
                url, std::make_exception_ptr(base::Error(fmt::format("the download passed the limit of {} bytes", limit))));
        }
        hold_more(*state, bytes.size());
        sink(bytes);
        size += bytes.size();
    };
    auto got = co_await get_with_retry(state, url, "*/*", counted);
    co_return DownloadedFile{std::move(url), size, std::move(got.fetched.content_type)};
}

// The answer alone: what its body held of the charge goes with the rest.
asio::awaitable<Fetched> fetched_only(asio::awaitable<Got> request) {
    auto got = co_await std::move(request);
    co_return std::move(got.fetched);
}

asio::awaitable<void> discard(asio::awaitable<detail::Reply> request) {
    co_await std::move(request);
}

}  // namespace

namespace detail {

asio::awaitable<Reply> get_body(StatePtr state, std::string path) {
    auto url = state->base_url + path;
    auto got = co_await client::get_with_retry(std::move(state), url, std::string(accept_json));
    co_return Reply{std::move(url), std::move(got.fetched.bytes), std::move(got.held)};
}

asio::awaitable<Reply> post_body(StatePtr state, std::string path, base::json::Raw body) {
    return send_once(std::move(state), net::Method::post, std::move(path), std::string(accept_json),
                     base::json::write_compact(body));
}

asio::awaitable<Reply> post_form(StatePtr state, std::string path, net::MultipartBody form) {
    return send_once(std::move(state), net::Method::post, std::move(path), std::move(form.content_type),
                     std::move(form.body));
}

}  // namespace detail

Client Client::create(const net::HttpEngine& engine, std::string_view base_url, base::Secret token,
                      ClientOptions options) {
    auto state = std::make_shared<State>(State{
        .options = options,
        .http = net::HttpClient(engine, {.timeout = options.timeout})});
    const auto kept = base_url.find_last_not_of('/');
    state->base_url = std::string(base_url.substr(0, kept == std::string_view::npos ? 0 : kept + 1));
    // An opaque origin ("localhost:8080" reads as scheme "localhost") is no
    // origin to trust: such a base is treated as one that does not parse.
    // A base too long to request is never parsed: every request refuses it.
    if (state->base_url.size() <= max_request_url_bytes) {
        if (const auto parsed = base::url::parse(state->base_url); parsed && is_web_scheme(parsed->scheme)) {
            state->origin = parsed->origin();
        }
    }
    state->token_unsendable = has_control_byte(token.expose());
    state->token = std::make_shared<const base::Secret>(std::move(token));
    return Client(std::move(state));
}

Client Client::observed(std::function<void()> on_sent) const {
    auto state = std::make_shared<State>(*state_);
    state->on_sent = std::move(on_sent);
    return Client(std::move(state));
}

const std::string& Client::base_url() const {
    return state_->base_url;
}

std::size_t Client::max_paged_read() const { return state_->options.max_paged_read; }

asio::awaitable<Fetched> Client::get_with_retry(std::string url, std::string accept) const {
    return fetched_only(client::get_with_retry(state_, std::move(url), std::move(accept)));
}

void Client::hold(std::size_t bytes) const { hold_more(*state_, bytes); }

asio::awaitable<void> Client::post_ignore(std::string path, base::json::Raw body) const {
    return discard(detail::post_body(state_, std::move(path), std::move(body)));
}

asio::awaitable<void> Client::delete_ignore(std::string path) const {
    return discard(send_once(state_, net::Method::delete_, std::move(path), {}, {}));
}

asio::awaitable<DownloadedFile> Client::download(std::string link, DownloadSink sink) const {
    return client::download(state_, std::move(link), std::move(sink));
}

}  // namespace quarnet::client
