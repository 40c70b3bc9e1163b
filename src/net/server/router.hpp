#pragma once
// An exact-path router with layers.
//
//   net::server::Router router;
//   router.route("/healthz", "GET", healthz)          // GET also answers HEAD
//         .route("/login", "POST", login);
//   router.nest("/mcp", mcp_service);                  // "/mcp" and every path below it
//   router.layer(gate);                                // wraps the routes added so far
//   main.merge(std::move(router));
//   main.layer(net::server::cors(...));                // later layers are outer
//   Response r = co_await main.handle(request);
//
// A path with no route answers 404 with an empty body, a known path asked
// with a method it does not serve 405 with an Allow header. Layers wrap the
// per-path method choice, so they see 405 answers and CORS preflights too; a
// layer of a merged router stays on that router's routes only, while the
// merging router's own layers wrap them and its 404 fallback. A Rejection
// thrown inside a handler becomes its answer.
//
// The body is read only once a handler or service is found for the request
// and every layer has passed it on, at most the request's `body_limit`; a
// longer one is answered with its `body_refusal` and stays unread. So 404,
// 405, a preflight and a gate's refusal cost the request's head alone.

#include "net/server/http.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace net::server {

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;
/// Middleware: handles the request itself or passes it on to `next`.
using Layer = std::function<boost::asio::awaitable<Response>(Request&, const Handler& next)>;

class Router {
public:
    /// Adds `handler` for `method` on exactly `path`. A path takes each method once.
    Router& route(std::string path, std::string method, Handler handler);
    /// Sends every method on `prefix` and on every path below it to `service`.
    Router& nest(std::string prefix, Handler service);
    /// Wraps every route added so far, and the 404 fallback, in `layer`.
    Router& layer(Layer layer);
    /// Takes over `other`'s routes with their layers; a path may not be on both.
    Router& merge(Router other);

    /// Answers one request.
    boost::asio::awaitable<Response> handle(Request& request) const;

private:
    struct Entry {
        std::string path;
        bool prefix = false;
        std::map<std::string, Handler> methods;
        Handler service;
        std::vector<Layer> layers;  ///< innermost first
    };

    Entry& entry_for(const std::string& path, bool prefix);
    const Entry* find(const std::string& path) const;

    std::vector<Entry> entries_;
    std::vector<Layer> fallback_layers_;
};

/// Runs `core` inside `layers` (innermost first).
boost::asio::awaitable<Response> run_layers(const std::vector<Layer>& layers, std::size_t count,
                                            const Handler& core, Request& request);

}  // namespace net::server
