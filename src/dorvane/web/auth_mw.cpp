/*
 * Checks bearer tokens against the store, once for each request at the gate and repeatedly for
 * streams that stay open. The gate reads the token from the headers, hashes it, looks the hash up
 * and, on a match, attaches the caller to the request before passing it on. A missing or unknown
 * token gets a 401 with a challenge, while a failed lookup is kept apart from both. The stream
 * check shares the parsing and the lookup but answers only yes or no.
 */
#include "dorvane/web/auth_mw.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "dorvane/db/store.hpp"

#include <fmt/format.h>

#include <new>

namespace asio = boost::asio;
using net::server::Request;
using net::server::Response;

namespace dorvane::web::auth_mw {
namespace {
constexpr std::string_view target = "dorvane::web::auth_mw";
}

// Refuses a value holding anything but tabs and printable ASCII, then matches the scheme in two
// spellings only, so "BEARER abc" gives none.
std::optional<std::string> bearer_token(const net::server::Headers& headers) {
    const auto value = headers.first("Authorization");
    if (!value) {
        return std::nullopt;
    }
    for (const unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return std::nullopt;
        }
    }
    if (!value->starts_with("Bearer ") && !value->starts_with("bearer ")) {
        return std::nullopt;
    }
    // Both accepted prefixes are 7 characters long. "Bearer   abc" gives "abc", and a prefix
    // followed by blanks alone counts as no token.
    const std::string_view token = base::text::trim(value->substr(7));
    if (token.empty()) {
        return std::nullopt;
    }
    return std::string(token);
}

Response unauthorized(const HttpConfig& config, std::string_view reason) {
    const std::string challenge =
        fmt::format("Bearer resource_metadata=\"{}\", scope=\"offline_access\", error=\"invalid_token\"",
                    config.public_url(".well-known/oauth-protected-resource"));
    base::log::debug(target, "rejecting unauthenticated /mcp request", {{"error", reason}});
    Response response = Response::text(401, "Unauthorized");
    response.headers.add("WWW-Authenticate", challenge);
    return response;
}

// The returned coroutine reads its captures from the closure, not from its own frame, so the layer
// must outlive the requests running through it.
net::server::Layer require_bearer(std::shared_ptr<const AppState> state, AccountPreload preload) {
    return [state, preload = std::move(preload)](Request& request,
                                                 const net::server::Handler& next) -> asio::awaitable<Response> {
        const auto token = bearer_token(request.headers);
        if (!token) {
            co_return unauthorized(state->config, "missing or malformed bearer token");
        }
        // The store is asked by hash, so the token itself does not go into the query.
        const std::string hash = crypto::sha256_hex(*token);
        std::optional<db::AccessToken> row;
        try {
            std::function<void(db::Connection&, const db::AccessToken&)> also;
            if (preload) {
                // The request waits for the job, so the pool thread may fill its extensions.
                also = [&preload, &request](db::Connection& connection, const db::AccessToken& token) {
                    preload(connection, token.account_id, request.extensions);
                };
            }
            row = co_await db::get_valid_access_token(state->db, hash, db::now_unix(), std::move(also));
        } catch (const std::bad_alloc&) {
            // Caught first because bad_alloc is itself a std::exception, which the next handler
            // would turn into a 500.
            throw;  // answered as memory running out anywhere is, with 503
        } catch (const std::exception& error) {
            if (base::find_in_chain<db::StoreBusy>(error) != nullptr) throw;  // no fault: refused 503 outside
            // Answered 500 rather than 401: a lookup that failed says nothing about the token, and
            // a 401 would tell the client it is invalid.
            base::log::error(target, "access-token lookup failed", {{"error", base::error_line(error)}});
            co_return Response::empty(500);
        }
        if (!row) {
            co_return unauthorized(state->config, "the access token is invalid, expired, or revoked");
        }
        // Must be in place before next runs, since the handlers behind the gate find their caller
        // here.
        request.extensions.insert(Principal{row->account_id, row->client_id, row->scope});
        request.caller_verified = true;
        co_return co_await next(request);
    };
}

// Takes the token out of the request at once and keeps only its hash, so the check can be called
// after the request is gone. Without a token it answers false each time.
std::function<asio::awaitable<bool>()> bearer_still_valid(std::shared_ptr<const AppState> state,
                                                         const Request& request) {
    const auto token = bearer_token(request.headers);
    if (!token) {
        return [] () -> asio::awaitable<bool> { co_return false; };
    }
    return [state = std::move(state), hash = crypto::sha256_hex(*token)]() -> asio::awaitable<bool> {
        try {
            // Reads the clock on each call, so a token that expires while the stream is open is
            // noticed at the next check.
            co_return (co_await db::get_valid_access_token(state->db, hash, db::now_unix())).has_value();
        } catch (const std::exception& error) {
            base::log::warn(target, "access-token check of an open stream failed; keeping it",
                            {{"error", error.what()}});
            // A busy store and exhausted memory end here too, where the gate rethrows them, so a
            // passing fault does not close open streams.
            co_return true;
        }
    };
}

}  // namespace dorvane::web::auth_mw
