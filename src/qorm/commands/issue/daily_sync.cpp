/*
 * Turns the options into up to three steps for one issue and leaves running them to a single API
 * call, which returns a text for each finished step. A dry run prints a plan built here and sends
 * nothing. After a failure, the steps already completed are reported before the error goes on, so
 * the user can avoid repeating them.
 */
#include "qorm/commands/issue/daily_sync.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/error.hpp"
#include "quarnet/api/work_items.hpp"

namespace qorm::commands::issue::daily_sync {
namespace {

// Each step gets its own line under the heading, with no line break at the end; an empty list
// leaves the heading alone.
std::string steps_text(std::string heading, const std::vector<std::string>& steps) {
    for (const std::string& step : steps) heading += fmt::format("\n- {}", step);
    return heading;
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueDailySyncArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // An absent option, --minutes 0 and an empty text all mean "no such step".
    const std::uint32_t minutes = args.minutes.value_or(0);
    std::string comment = std::move(args.comment).value_or("");
    std::string state = std::move(args.state).value_or("");
    std::string work = std::move(args.work).value_or("");
    const presentation::MutationReport report = ctx.mutation();

    if (report.dry_run()) {
        std::string plan = fmt::format("would run daily sync for {}:", args.issue_id);
        // The work text falls back to the comment: 30 minutes with comment `standup` and no work
        // text reads `- log 30 minutes (standup)`.
        if (minutes != 0) plan += fmt::format("\n- log {} minutes ({})", minutes, work.empty() ? comment : work);
        if (!comment.empty()) plan += fmt::format("\n- add comment: {}", comment);
        if (!state.empty()) plan += fmt::format("\n- set state to {}", state);
        report.would(plan);
        co_return;
    }

    std::vector<std::string> steps;
    try {
        // The three texts are moved from here, so nothing below may read them.
        steps = co_await quarnet::api::daily_sync(client, args.issue_id, minutes, std::move(work), std::move(comment),
                                                  std::move(state));
    } catch (const quarnet::api::DailySyncFailure& failure) {
        // If no step had completed, only the error is shown.
        if (!failure.completed().empty()) {
            report.done(steps_text(fmt::format("Partial sync for {}:", args.issue_id), failure.completed()));
        }
        // The step's own error, with no context over it.
        std::rethrow_exception(failure.error());
    }
    report.done(steps_text(fmt::format("Daily sync completed for {}.", args.issue_id), steps));
}

}  // namespace qorm::commands::issue::daily_sync
