// The discovery documents of the protected resource and its authorization server.

#include "dorvane/web/oauth_as/oauth.hpp"

#include "base/json.hpp"

namespace dorvane::web::oauth_as {
namespace {
using Raw = base::json::Raw;

Response json_document(const Raw& document) {
    return Response::text(200, document.dump(), "application/json");
}
}  // namespace

Task<Response> protected_resource_metadata(State state, Request&) {
    const auto& base = state->config.public_base_url;
    Raw document = Raw::object();
    document["resource"] = base;
    // The service is its own authorization server, so resource and server are the same URL. A
    // client goes from here to that server's metadata document.
    document["authorization_servers"] = Raw::array({base});
    document["bearer_methods_supported"] = Raw::array({"header"});
    document["scopes_supported"] = Raw::array({default_scope});
    co_return json_document(document);
}

Task<Response> authorization_server_metadata(State state, Request&) {
    const auto& config = state->config;
    Raw document = Raw::object();
    // Has to be the same string as the authorization_servers entry above: clients compare the
    // issuer with the URL they started from and reject a difference.
    document["issuer"] = config.public_base_url;
    document["authorization_endpoint"] = config.public_url("authorize");
    document["token_endpoint"] = config.public_url("token");
    document["registration_endpoint"] = config.public_url("register");
    // authorize answers any other response type with unsupported_response_type, so this list and
    // that check must change together.
    document["response_types_supported"] = Raw::array({"code"});
    document["grant_types_supported"] = Raw::array({"authorization_code", "refresh_token"});
    // "plain" must not be listed, as authorize refuses every method but S256 with invalid_request.
    document["code_challenge_methods_supported"] = Raw::array({"S256"});
    document["token_endpoint_auth_methods_supported"] = Raw::array({"none", "client_secret_basic"});
    document["scopes_supported"] = Raw::array({default_scope});
    co_return json_document(document);
}

}  // namespace dorvane::web::oauth_as
