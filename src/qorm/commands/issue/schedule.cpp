/*
 * Writes up to two date fields of one issue, one request per day given, and reports them together.
 * The loop collects the fields it has handled in `applied`, and both the printed summary and the
 * JSON fields are built from that list. A dry run walks the same loop without the requests, so it
 * describes the same fields in the same order.
 */
#include "qorm/commands/issue/schedule.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/fields.hpp"

namespace qorm::commands::issue::schedule {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueScheduleArgs args) {
    // Needs no tracker, so it comes before the client.
    if (!args.start_date && !args.due_date) throw base::Error("pass at least one of --start-date / --due-date");
    const quarnet::client::Client client = ctx.client(config);
    const presentation::MutationReport report = ctx.mutation(args.json);

    // Start first; a failed day stops the run and leaves an earlier day written.
    std::vector<std::pair<std::string, std::string>> applied;
    // The pairs hold pointers into `args`, which this coroutine owns, so they stay valid across
    // the co_await and nothing is copied.
    for (const auto& wanted : {std::pair{&args.start_field, &args.start_date}, std::pair{&args.due_field, &args.due_date}}) {
        const std::string* field = wanted.first;
        const std::optional<std::string>* day = wanted.second;
        if (!*day) continue;
        if (!report.dry_run()) {
            co_await net::in_context(quarnet::api::set_date_field(client, args.issue_id, *field, **day),
                                     [&] { return fmt::format("set {} on {}", *field, args.issue_id); });
        }
        // Comes after the request, so a day whose write threw is not recorded. The check at the
        // top leaves at least one entry here once the loop ends.
        applied.emplace_back(*field, **day);
    }

    std::vector<std::string> pairs;
    base::json::Raw fields = base::json::Raw::array();
    for (const auto& [field, day] : applied) {
        pairs.push_back(fmt::format("{}={}", field, day));
        fields.push_back(base::json::Raw{{"field", field}, {"date", day}});
    }
    // With both days given, fields Start and Due and days D1 and D2 read "Start=D1, Due=D2"; with
    // the due day alone, "Due=D2".
    const std::string summary = fmt::format("{}", fmt::join(pairs, ", "));
    const auto envelope = presentation::Envelope::about("issue", args.issue_id, "schedule").add("fields", fields);
    if (report.dry_run()) {
        report.would(fmt::format("would set {} on {}.", summary, args.issue_id), envelope);
    } else {
        report.done(fmt::format("Scheduled {} ({}).", args.issue_id, summary), envelope);
    }
}

}  // namespace qorm::commands::issue::schedule
