#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "pellox/config.hpp"
#include "pellox/shutdown.hpp"
#include "pellox/stdio.hpp"
#include "qorm/commands/mcp/mcp.hpp"

namespace qorm::commands::mcp {
namespace {

// A variable counts only when set, valid UTF-8 and not empty; blanks count.
std::optional<std::string> credential_variable(const Context& ctx, std::string_view name) {
    auto value = ctx.env(name);
    if (!value || value->empty() || !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// The origin a token may be sent to; URLs with an opaque origin stand for themselves.
std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = base::url::parse(url);
    if (!parsed) return std::nullopt;
    if (parsed->has_opaque_origin()) return parsed->href();
    return parsed->origin();
}

bool same_origin(std::string_view a, std::string_view b) {
    auto left = origin_of(a);
    auto right = origin_of(b);
    return left && right && *left == *right;
}

}  // namespace

Credentials resolve_credentials(const Context& ctx, std::optional<std::string> base_url, ConfigChoice choice) {
    std::optional<std::string> candidate = base_url ? std::move(base_url) : credential_variable(ctx, "YOUTRACK_BASE_URL");
    std::optional<std::string> env_token = credential_variable(ctx, "YOUTRACK_TOKEN");
    if (candidate && env_token) {
        return Credentials{std::move(*candidate), base::Secret(std::move(*env_token))};
    }
    lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    const lundra::Config& config = active.config;
    if (!candidate && config.url.empty()) {
        throw base::Error("no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `qorm auth login`");
    }
    std::string url = candidate ? std::move(*candidate) : config.url;
    if (env_token) {
        return Credentials{std::move(url), base::Secret(std::move(*env_token))};
    }
    if (config.token.empty()) {
        throw base::Error("no YouTrack token: set YOUTRACK_TOKEN, or run `qorm auth login`");
    }
    // The stored token belongs to the configuration's own tracker.
    if (candidate && !same_origin(url, config.url)) {
        throw base::Error(fmt::format(
            "the active configuration's token is only sent to its own tracker ({}); set YOUTRACK_TOKEN to use {}",
            config.url.empty() ? std::string("no URL configured") : config.url, url));
    }
    return Credentials{std::move(url), config.token.clone()};
}

boost::asio::awaitable<void> stdio(const Context& ctx, cli::McpStdioArgs args, ConfigChoice choice) {
    // Listened for first, so that a client stopping the server early, even
    // while the configuration is read, sees it end with 0.
    const auto executor = co_await boost::asio::this_coro::executor;
    pellox::ShutdownSignal shutdown(executor);
    Credentials credentials = resolve_credentials(ctx, std::move(args.base_url), choice);
    auto settings = pellox::config::Config::create(std::move(credentials.base_url), std::move(credentials.token));
    co_await pellox::serve_stdio(std::move(settings), ctx.http, shutdown);
}

}  // namespace qorm::commands::mcp
