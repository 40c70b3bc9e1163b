#pragma once
// The HTTP request that carried an MCP message. The streamable-HTTP
// transport attaches it to each request context's extensions, so that a
// server can read what the HTTP layers learnt about the caller:
//
//   if (const auto* parts = context.extensions->get<mcp::HttpRequestParts>())
//       if (const auto* who = parts->extensions.get<Principal>()) ...

#include <string>

#include "net/server/http.hpp"

namespace mcp {

struct HttpRequestParts {
    std::string method;
    /// The request target's path.
    std::string path;
    net::server::Headers headers;
    /// What the server's layers attached to the HTTP request.
    net::server::Extensions extensions;
};

}  // namespace mcp
