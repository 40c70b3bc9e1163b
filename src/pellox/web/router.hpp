#pragma once
// The hosted service's router: the MCP endpoint /mcp behind the bearer
// gate, then the front's own routes and layers.

#include <memory>

#include "net/server/router.hpp"

namespace dorvane::web {
struct AppState;
}

namespace mcp::http {
class LocalSessionManager;
}

namespace pellox::web {

class YouTrackInstances;

/// The complete router of the service over the front's `state` and the
/// instance directory `instances`, its MCP sessions kept in `sessions`; it
/// does not fail.
net::server::Router build_router(std::shared_ptr<const dorvane::web::AppState> state,
                                 std::shared_ptr<const YouTrackInstances> instances,
                                 std::shared_ptr<mcp::http::LocalSessionManager> sessions);

}  // namespace pellox::web
