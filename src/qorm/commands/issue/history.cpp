/*
 * Fetches the activity entries of an issue within an optional day window and prints them as JSON
 * or through `render`. The limit and both dates are checked before the activities are requested,
 * so bad input fails early. Window, categories and limit all go into that request; nothing is
 * filtered afterwards.
 */
#include "qorm/commands/issue/history.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/commands/issue/history_view.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/activities.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::issue::history {
namespace {

// No day means no bound on that side. A day that does not parse fails with the option's name as
// context, which shows the user which of the two dates was wrong.
std::optional<std::int64_t> day_bound(const std::optional<std::string>& day, std::string_view option) {
    if (!day) return std::nullopt;
    return base::with_context(option, [&] { return quarnet::output::parse_ymd_to_ms_utc(*day); });
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueHistoryArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    if (args.limit == 0) throw base::Error("--limit must be at least 1");
    // Both bounds are midnight UTC: the --until day itself lies outside the window.
    const std::optional<std::int64_t> start = day_bound(args.since, "--since");
    const std::optional<std::int64_t> end = day_bound(args.until, "--until");
    std::vector<std::string> categories = std::move(args.categories);
    // The default set is used only when no category was given: a given one replaces the defaults
    // and is not added to them.
    if (categories.empty()) categories.assign(quarnet::api::kDefaultActivityCategories.begin(),
                                              quarnet::api::kDefaultActivityCategories.end());

    const std::vector<quarnet::models::Activity> activities = co_await net::in_context(
        quarnet::api::list_issue_activities(client, args.issue_id, std::move(categories), start, end, args.limit),
        [] { return "list issue activities"; });
    if (args.json) {
        presentation::print_json(ctx.out, base::with_context("serialize activities as JSON",
                                                             [&] { return base::json::to_value(activities); }));
        co_return;
    }
    ctx.out.write(render(args.issue_id, activities));
}

}  // namespace qorm::commands::issue::history
