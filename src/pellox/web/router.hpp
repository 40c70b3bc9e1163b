#pragma once
// The hosted service's router: the MCP endpoint /mcp behind the bearer
// gate, then the front's own routes and layers.

#include <memory>

#include "net/server/router.hpp"

namespace dorvane::web {
struct AppState;
}

namespace pellox::web {

/// The complete router of the service; it does not fail.
net::server::Router build_router(std::shared_ptr<const dorvane::web::AppState> state);

}  // namespace pellox::web
