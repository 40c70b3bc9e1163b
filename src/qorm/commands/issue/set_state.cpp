/*
 * Sets an issue's state from one or more words. The joined text must not be blank; a dry run then
 * describes the change and stops, and a real run sends it before reporting.
 */
#include "qorm/commands/issue/set_state.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/fields.hpp"

namespace qorm::commands::issue::set_state {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetStateArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // The words "In" and "Progress" become "In Progress". Spaces at the ends are kept, since the
    // trim below only tests for a blank value.
    const std::string state = fmt::format("{}", fmt::join(args.state, " "));
    if (base::text::trim(state).empty()) throw base::Error("state value is required");
    const presentation::MutationReport report = ctx.mutation(args.json);
    const auto envelope = presentation::Envelope::about("issue", args.issue_id, "set-state").add("state", state);
    if (report.dry_run()) {
        report.would(fmt::format("would set state of {} to {}.", args.issue_id, state), envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::update_state(client, args.issue_id, state),
                             [] { return "update state"; });
    report.done(fmt::format("State updated for {} -> {}.", args.issue_id, state), envelope);
}

}  // namespace qorm::commands::issue::set_state
