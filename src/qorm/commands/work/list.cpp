/*
 * Fetches the work items of an issue and prints them as JSON or as a table. The JSON branch comes
 * before the test for an empty list, so a program reading the output gets JSON even when there are
 * no items, and the sentence is kept for the text output.
 */
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/commands/work/work.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/work_items.hpp"
#include "quarnet/duration.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::work::list {

namespace {

// Prefers the text that came with the item and otherwise words the minutes. Without a text, zero
// or negative minutes leave the cell empty.
std::string duration_cell(const quarnet::models::WorkDuration& duration) {
    if (!duration.presentation.empty()) return duration.presentation;
    if (duration.minutes > 0) return quarnet::duration::humanize_duration(std::chrono::minutes(duration.minutes));
    return {};
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::WorkListArgs args, ConfigChoice choice) {
    const auto [active, client] = ctx.tracker(choice);
    const std::vector<quarnet::models::WorkItemFull> items = co_await net::in_context(
        quarnet::api::list_work_items_full(client, args.issue_id), [] { return "list work items"; });
    if (args.json) {
        presentation::print_json(ctx.out, items);
        co_return;
    }
    if (items.empty()) {
        ctx.out.line(fmt::format("No work items on {}.", args.issue_id));
        co_return;
    }
    // A cell belongs to its heading by position alone, so the rows below must keep this order.
    presentation::Table table{{"ID", "DATE", "DURATION", "AUTHOR", "TEXT"}, {}};
    for (const auto& item : items) {
        table.rows.push_back({item.id, quarnet::output::format_millis(item.date), duration_cell(item.duration),
                              quarnet::output::author_name(item.author), item.text});
    }
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::work::list
