/*
 * Turns a choice of issues into a timeline and prints it. The selector is settled first, then the
 * field names, and both are moved into one tracker call that returns the whole timeline. The
 * result leaves as JSON, as a short notice when it holds no entries, or as a table in which every
 * absent value shows as "-".
 */
#include "qorm/commands/issue/timeline.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/compact_text.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/timeline.hpp"

namespace qorm::commands::issue::timeline {
namespace {

constexpr std::size_t kSummaryBytes = 40;

std::string or_dash(const std::optional<std::string>& text) { return text ? *text : "-"; }

}  // namespace

std::string join_or_dash(const std::vector<std::string>& items) {
    return items.empty() ? "-" : fmt::format("{}", fmt::join(items, ", "));
}

presentation::Table timeline_table(const quarnet::models::Timeline& timeline) {
    presentation::Table table{
        {"ID", "SUMMARY", "START", "END", "EST (MIN)", "ASSIGNEE", "DEPENDS ON", "PARENT", "CHILDREN"}, {}};
    for (const auto& entry : timeline.entries) {
        // Cells are matched to the headings by position alone, so a new column needs its heading
        // and its cell at the same place in both lists. An absent estimate gives "-", while an
        // estimate of 0 is still printed as "0".
        table.rows.push_back({
            entry.id,
            presentation::compact_text(entry.summary, kSummaryBytes),
            or_dash(entry.start_date),
            or_dash(entry.end_date),
            entry.estimation_minutes ? fmt::format("{}", *entry.estimation_minutes) : "-",
            or_dash(entry.assignee),
            join_or_dash(entry.dependencies),
            or_dash(entry.parent),
            join_or_dash(entry.children),
        });
    }
    return table;
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueTimelineArgs args) {
    // Needs no tracker, so it comes before the client.
    quarnet::api::TimelineSelector selector;
    // A query wins over ids: when both are given, the ids are ignored. With neither, the command
    // fails before any client is built.
    if (args.query) {
        selector.choice = quarnet::api::TimelineSelector::Query{std::move(*args.query)};
    } else if (!args.issue_ids.empty()) {
        selector.choice = quarnet::api::TimelineSelector::Ids{std::move(args.issue_ids)};
    } else {
        throw base::Error("provide one or more issue ids or --query");
    }
    quarnet::models::TimelineConfig names{
        .start_field = std::move(args.start_field),
        .estimation_field = std::move(args.estimation_field),
        .due_field = std::move(args.due_field),
        .assignee_field = std::move(args.assignee_field),
        .dependency_link = std::move(args.dependency_link),
        .aggregation_link = std::move(args.aggregation_link),
        .minutes_per_day = args.minutes_per_day,
    };
    const quarnet::client::Client client = ctx.client(config);
    const quarnet::models::Timeline timeline = co_await net::in_context(
        quarnet::api::build_timeline(client, std::move(selector), std::move(names)), [] { return "build timeline"; });

    // JSON is checked before emptiness, so a script asking for it gets a JSON document even for no
    // entries, not the "No issues." text.
    if (args.json) {
        presentation::print_json(ctx.out, timeline);
    } else if (timeline.entries.empty()) {
        ctx.out.line("No issues.");
    } else {
        presentation::print_table(ctx.out, timeline_table(timeline));
    }
}

}  // namespace qorm::commands::issue::timeline
