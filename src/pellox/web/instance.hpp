#pragma once
// The instance page: a signed-in user connects, tests and removes the
// YouTrack instance that the account's MCP tool calls act on. Saving seals
// the token, stores the row and probes the tracker at once, so that a wrong
// URL or token shows up here rather than at the first tool call.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/secret.hpp"
#include "dorvane/web/app.hpp"
#include "net/server/router.hpp"
#include "quarnet/models/user.hpp"

namespace pellox::web {
class YouTrackInstances;
}

namespace pellox::web::instance {

using dorvane::web::Request;
using dorvane::web::Response;
using dorvane::web::State;
using dorvane::web::Task;

/// The events of the instance pages.
inline constexpr std::string_view log_target = "pellox::web::instance";

/// The longest base URL, token and label that the instance page takes, in
/// bytes once trimmed; an instance stored before the bounds keeps its own.
inline constexpr std::size_t max_base_url_bytes = 2048;
inline constexpr std::size_t max_token_bytes = 4096;
inline constexpr std::size_t max_label_bytes = 256;

/// Shown in the base-URL error, the not-YouTrack text and the field's placeholder.
inline constexpr std::string_view example_base_url = "https://youtrack.example.com";

/// Why a connection probe failed.
enum class InstanceProbe {
    /// The tracker answered 401 or 403.
    TokenRejected,
    /// No answer after the retries (connection, TLS, time-out, body read).
    Unreachable,
    /// The host is an address the service does not connect to (loopback,
    /// link-local, private or another special range); nothing was sent.
    RefusedAddress,
    /// An answer that is not the current user of a YouTrack server.
    NotYouTrack,
};

/// The page text of a failed probe of `base_url`.
std::string message(InstanceProbe probe, std::string_view base_url);

/// The login, or "login (Full Name)" when the full name is not empty.
std::string resolved_login(const quarnet::models::User& user);

/// Asks the tracker for the token's user: its display name, or why not.
Task<std::expected<std::string, InstanceProbe>> probe_instance(const YouTrackInstances& instances,
                                                               std::string_view base_url, base::Secret token);

struct InstanceTemplate {
    std::string base_url;
    std::string label;
    std::string form_action = "/instance";
    std::string error;
    std::string notice;
    bool configured = false;
    bool verified = false;
};

/// The whole document.
std::string html(const InstanceTemplate& page);

/// The page with the account's stored state, `error` and `notice`, at
/// `status`; fails (a Failure) with "loading youtrack instance".
Task<Response> instance_page(const dorvane::web::AppState& state, std::int64_t account_id, std::string error,
                             std::string notice, std::uint16_t status);

/// What the instance pages work with: the front's state, for the signed-in
/// account, the sealer and the store, and the directory that probes trackers.
struct Pages {
    State state;
    std::shared_ptr<const YouTrackInstances> instances;
};

Task<Response> instance_form(Pages pages, Request& request);
Task<Response> instance_set(Pages pages, Request& request);
Task<Response> instance_test(Pages pages, Request& request);
Task<Response> instance_remove(Pages pages, Request& request);

/// GET and POST /instance, POST /instance/test and /instance/remove, with
/// their failures answered with the error page and cross-site posts refused.
net::server::Router routes(Pages pages);

}  // namespace pellox::web::instance
