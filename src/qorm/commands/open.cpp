/*
 * Builds an issue's web address from the configured tracker URL, optionally starts a browser on
 * it, and prints it. An empty URL stops the command before either step.
 */
#include "qorm/commands/open.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "qorm/presentation/output.hpp"

namespace qorm::commands::open {

boost::asio::awaitable<void> run(const Context& ctx, cli::OpenArgs args, ConfigChoice choice) {
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    const std::string& url = active.config.url;
    if (url.empty()) throw base::Error("url not set; run 'qorm auth login --base-url <url>'");

    // The browser comes first: an exception from it skips the line below, so an address on the
    // output means that the start, if asked for, did not fail.
    if (args.browser) spawn_browser(ctx, issue_address(url, args.issue_id, true));
    ctx.out.line(issue_address(url, args.issue_id, false));
    co_return;
}

std::string issue_address(std::string_view base_url, std::string_view issue_id, bool encode_id) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    // An id travels to the browser encoded, so that it cannot reach beyond its path segment.
    return fmt::format("{}/issue/{}", base_url, encode_id ? base::text::percent_encode(issue_id) : std::string(issue_id));
}

void spawn_browser(const Context& ctx, const std::string& url) {
    base::with_context_lazy(presentation::contexts::spawn_start(url), [&] { ctx.open_browser(url); });
}

}  // namespace qorm::commands::open
