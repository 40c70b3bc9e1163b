// Dynamic client registration and the redirect rules.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "dorvane/crypto.hpp"
#include "dorvane/db/store.hpp"
#include "dorvane/web/client_address.hpp"
#include "dorvane/web/failures.hpp"
#include "dorvane/web/rate_limit.hpp"

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/log/rate_limited.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "net/server/extract.hpp"
#include "net/server/layers.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dorvane::web::oauth_as {
namespace log = base::log;
namespace {

// Anyone may register, so what one registration may store is bounded: a
// connector registers one callback or two, each well under a hundred bytes.
constexpr std::size_t max_body_bytes = 64 * 1024;
constexpr std::size_t max_redirect_uris = 8;
// Checked before a URI is parsed. With the count above, one client's list stays within 8 * 512 =
// 4096 bytes of URI text.
constexpr std::size_t max_redirect_uri_bytes = 512;
// Counted in characters, not bytes, so a name in a multi-byte script gets the same room as an
// ASCII one: 256 pass, 257 are refused.
constexpr std::size_t max_text_chars = 256;

// Whether some text in `value`, at any depth, is longer than the bound.
bool holds_long_text(const base::json::Raw& value) {
    if (value.is_string()) {
        return base::text::char_count(value.get_ref<const std::string&>()) > max_text_chars;
    }
    // Goes down through arrays and objects and stops at the first long text. Numbers, booleans and
    // null hold none and fall through to false.
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (holds_long_text(item)) {
                return true;
            }
        }
    }
    return false;
}

// The first member besides the redirect URIs (checked on their own) that
// holds a text over the bound; empty when none does.
std::string long_text_member(const Request& request) {
    // The body is read a second time, untyped, because the record of RegisterRequest names just
    // two members: a long text in another member shows up only here.
    base::json::Raw document;
    try {
        document = base::json::read_text<base::json::Raw>(request.body, net::server::built_growth(request));
    } catch (const base::json::ReadError& error) {
        net::server::reject_json_data(error);
    }
    for (const auto& [key, value] : document.items()) {
        // The redirect URIs have a wider bound, in bytes: one of 300 characters may be valid
        // there, though it is over the 256 of this check.
        if (key != "redirect_uris" && holds_long_text(value)) {
            return key;
        }
    }
    return {};
}

// Shared by the body limit and the text check, so that both refusals carry the same error code and
// differ in their description.
Response invalid_metadata(std::string_view description) {
    return oauth_json_error(400, "invalid_client_metadata", description);
}

// RFC 7591 names no error for "later"; temporarily_unavailable is OAuth's
// own (RFC 6749 4.1.2.1) for a server that cannot take the request now;
// the SDK's too_many_requests is its own invention. Its clients read both.
Response too_many_registrations(const RateLimit::Refusal& refusal) {
    // One limiter for each reason, static so that it lasts between calls: a run of refusals for
    // one reason does not hold back the warning for the other.
    static log::RateLimited per_address(log_target, "refusing a client registration with 429: its address is at its "
                                                    "hourly bound");
    static log::RateLimited table_full(log_target, "refusing a client registration with 429: more addresses "
                                                   "register than are counted at once");
    // RateLimit gives whole seconds, at least 1, so the count can go into Retry-After as it is.
    const auto seconds = refusal.retry_after.count();
    (refusal.per_address ? per_address : table_full).warn({{"retry_after_secs", seconds}});
    Response answer = oauth_json_answer(
        429, "temporarily_unavailable",
        refusal.per_address ? "too many client registrations from this address; try again later"
                            : "the service takes no more client registrations for now; try again later");
    answer.headers.set("Retry-After", std::to_string(seconds));
    return answer;
}
}  // namespace

const base::json::RecordSpec& json_record(const RegisterRequest*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // A body without redirect_uris reads as an empty list, so that register_client can refuse it
    // with invalid_redirect_uri.
    static const auto spec = base::json::record<RegisterRequest>("RegisterRequest", {
        field<&RegisterRequest::redirect_uris>("redirect_uris", defaulted, always),
        field<&RegisterRequest::client_name>("client_name", optional, null_when_absent),
    });
    return spec;
}

// Decides in two steps: an exact match with a built-in callback, else plain http to a loopback
// host. Port and path are free in the second case, since a local client listens where it can: http
// on localhost with port 5173 passes, https on localhost does not, nor does http on 127.0.0.2.
bool is_allowed_redirect(std::string_view uri) {
    if (std::ranges::find(builtin_callbacks, uri) != std::end(builtin_callbacks)) {
        return true;
    }
    const auto url = base::url::parse(uri);
    if (!url || url->scheme != "http" || !url->host) {
        return false;
    }
    // The parsed host is compared whole, so a longer name that merely begins with "localhost" is
    // not taken for loopback. An IPv6 host keeps its brackets in this text.
    const auto& host = url->host->text;
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

// Takes the list in the form register_client stores it. The strings must be equal in full: a
// client registered with port 3000 does not match when it asks for port 3001.
bool client_registered_redirect(std::string_view redirect_uris_json, std::string_view uri) {
    std::vector<std::string> registered;
    try {
        registered = base::json::read_text<std::vector<std::string>>(redirect_uris_json);
    } catch (const std::exception&) {
        // A list that cannot be read matches nothing, so it ends in a refusal rather than an
        // exception for the caller.
        return false;
    }
    return std::ranges::find(registered, uri) != registered.end();
}

net::server::Layer registration_body_limit() {
    // Made, and so logged, only when a client is refused.
    return net::server::body_limit(max_body_bytes, [] {
        return invalid_metadata(fmt::format("the registration request is larger than {} bytes", max_body_bytes));
    });
}

// Takes from the bucket before the inner handler runs, so a refused request is neither parsed nor
// stored. Nothing is given back when register_client then refuses the metadata: failed attempts
// count too.
net::server::Layer registration_rate_limit(State state) {
    return [state](Request& request, const net::server::Handler& next) -> Task<Response> {
        if (const auto refusal = state->registrations->take(client_address(request, state->config.trusted_proxies))) {
            co_return too_many_registrations(*refusal);
        }
        co_return co_await next(request);
    };
}

// Checks the whole request before it makes an id or waits for its turn, so that a bad one neither
// holds up the line nor writes to the store.
Task<Response> register_client(State state, Request& request) {
    const auto body = co_await net::server::read_json<RegisterRequest>(request);
    if (body.redirect_uris.empty()) {
        co_return oauth_json_error(400, "invalid_redirect_uri", "at least one redirect_uri is required");
    }
    if (body.redirect_uris.size() > max_redirect_uris) {
        co_return oauth_json_error(400, "invalid_redirect_uri",
                                   fmt::format("at most {} redirect_uris may be registered", max_redirect_uris));
    }
    for (const auto& uri : body.redirect_uris) {
        // Length comes first: is_allowed_redirect parses what is not a built-in callback, and this
        // keeps that work to 512 bytes.
        if (uri.size() > max_redirect_uri_bytes) {
            co_return oauth_json_error(400, "invalid_redirect_uri",
                                       fmt::format("a redirect_uri is longer than {} bytes", max_redirect_uri_bytes));
        }
        if (!is_allowed_redirect(uri)) {
            co_return oauth_json_error(400, "invalid_redirect_uri",
                                       "redirect_uri is not an allowed callback (Claude callback or loopback)");
        }
    }
    if (const std::string member = long_text_member(request); !member.empty()) {
        co_return invalid_metadata(fmt::format("{} is longer than {} characters", member, max_text_chars));
    }
    const std::string client_id = crypto::generate_token();
    // Kept as the text of one JSON array, which client_registered_redirect can read back.
    const std::string uris_json =
        attempt("encoding redirect_uris", [&] { return base::json::Raw(body.redirect_uris).dump(); });
    const std::string from = address_key(client_address(request, state->config.trusted_proxies));
    // Declared outside the block below, whose end drops the turn: the next registration can go on
    // while this one logs and builds its answer.
    std::int64_t removed = 0;
    {
        // The turn has to stay in scope until the store call completes, or two registrations could
        // write at once.
        const auto turn = co_await state->registration_writes->enter();
        removed = co_await attempt("registering client", [&] {
            return db::register_oauth_client(state->db, client_id, uris_json, body.client_name, from,
                                             state->max_unclaimed_clients);
        });
    }
    log::info(log_target, "registered oauth client",
              {{"client_id", client_id}, {"client_name", body.client_name.value_or("")}});
    // A flood of registrations removes one at each: as often as a refusal.
    static log::RateLimited removed_oldest(log_target, "removed the oldest oauth client that no account took into "
                                                       "use: the store keeps a bounded number");
    // One call for each removed client, so the limiter hears of them all: three calls when 3 were
    // removed, none when 0.
    for (std::int64_t i = 0; i < removed; ++i) {
        removed_oldest.warn({{"max_unclaimed_clients", state->max_unclaimed_clients}});
    }
    base::json::Raw answer = base::json::Raw::object();
    answer["client_id"] = client_id;
    answer["redirect_uris"] = body.redirect_uris;
    answer["client_name"] = body.client_name ? base::json::Raw(*body.client_name) : base::json::Raw(nullptr);
    // The client is given no secret: token() knows it by its client_id and, for a code, by the
    // PKCE verifier.
    answer["token_endpoint_auth_method"] = "none";
    // The two grants that token() accepts; the lists have to change together.
    answer["grant_types"] = base::json::Raw::array({"authorization_code", "refresh_token"});
    answer["response_types"] = base::json::Raw::array({"code"});
    co_return Response::text(201, answer.dump(), "application/json");
}

}  // namespace dorvane::web::oauth_as
