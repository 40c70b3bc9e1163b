// The engine's handles: the lease that engines and clients share, which
// closes the engine's parts when the last of them goes, and HttpClient::send,
// which runs a request's transfers through the part on the caller's loop and
// follows its redirects; and the origin check they follow.

#include "base/text.hpp"
#include "net/client/curl.hpp"
#include "net/client/engine_part.hpp"
#include "net/http_client.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace asio = boost::asio;

namespace net {
namespace {

constexpr int max_redirects = 10;

bool is_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view url) {
    client::Url handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || text == nullptr) {
            return std::nullopt;
        }
        client::CurlText owned(text);
        return base::text::ascii_lower(owned.get());
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

}  // namespace

// What engine handles and clients hold: when the last of them goes, the
// engine closes, although requests in flight still keep their part alive.
struct HttpEngine::Lease {
    Lease(const std::vector<asio::any_io_executor>& loops, EngineOptions options) {
        if (loops.empty()) {
            throw base::Error("an HTTP engine needs at least one executor");
        }
        // The idle connections shared out, the first parts taking what does not divide evenly.
        const std::size_t idle = std::min(options.idle_connections, max_idle_connections);
        const auto shortages = std::make_shared<FailureRun>();
        for (std::size_t part = 0; part < loops.size(); ++part) {
            const std::size_t share = idle / loops.size() + (part < idle % loops.size() ? 1 : 0);
            const auto idle_limit = static_cast<long>(std::max<std::size_t>(1, share));
            parts.push_back(std::make_shared<Part>(loops[part], options, idle_limit, shortages));
        }
    }
    ~Lease() {
        for (auto& part : parts) {
            asio::post(part->strand, [part = part] { part->close(); });
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // The part on the caller's own loop, so that the transfer and its
    // completion never cross threads; the first for a caller elsewhere.
    const std::shared_ptr<Part>& part_for(const asio::any_io_executor& caller) const {
        const auto* loop = &asio::query(caller, asio::execution::context);
        for (const auto& part : parts) {
            if (part->loop == loop) {
                return part;
            }
        }
        return parts.front();
    }

    std::vector<std::shared_ptr<Part>> parts;
};

HttpEngine::HttpEngine(asio::any_io_executor executor, EngineOptions options)
    : HttpEngine(std::vector<asio::any_io_executor>{std::move(executor)}, options) {}

HttpEngine::HttpEngine(std::vector<asio::any_io_executor> loops, EngineOptions options)
    : lease_(std::make_shared<Lease>(loops, options)) {}

HttpClient::HttpClient(HttpEngine engine) : HttpClient(std::move(engine), Options{}) {}

HttpClient::HttpClient(HttpEngine engine, Options options) : lease_(std::move(engine.lease_)), options_(options) {}

asio::awaitable<Response> HttpClient::send(Request request) const {
    // Nothing of `this` is touched after the first suspension: the client
    // may be gone by then, and a closed engine refuses further transfers.
    const auto caller = co_await asio::this_coro::executor;
    const auto part = lease_->part_for(caller);
    const auto timeout = options_.timeout;
    const bool public_peers_only = part->options.public_peers_only;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    std::string url = request.url;
    for (int hop = 0;; ++hop) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (hop > 0 && remaining.count() <= 0) {
            throw NoAnswerError("the time-out ran out while following redirects", true);
        }
        auto transfer = client::build_transfer(request, url, hop == 0 ? timeout : remaining, public_peers_only,
                                               part->sockets, *part->shortages);
        client::Outcome outcome = co_await part->perform(std::move(transfer), asio::use_awaitable);
        outcome.throw_if_failed();
        outcome.response.url = url;
        const bool follow = request.redirects == Redirects::same_origin_get && request.method == Method::get &&
                            is_redirect(outcome.response.status) && hop < max_redirects &&
                            !outcome.redirect_url.empty() && same_origin(url, outcome.redirect_url);
        if (!follow) {
            co_return std::move(outcome.response);
        }
        url = std::move(outcome.redirect_url);
    }
}

bool same_origin(std::string_view a, std::string_view b) {
    const auto left = origin_of(a);
    const auto right = origin_of(b);
    return left && right && *left == *right;
}

}  // namespace net
