/*
 * Moves a list of issues to a sprint on a board. The board is settled first, because finding the
 * current sprint means listing that board's sprints. The sprint is settled next, and only then
 * does the run split into a dry run, which describes the move, and a real one, which sends it.
 */
#include "qorm/commands/issue/sprint_set.hpp"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/sprint_resolution.hpp"

namespace qorm::commands::issue::sprint_set {
namespace {

// A blank option counts as not given: "  " for the board falls through to the configuration.
bool given(const std::optional<std::string>& option) {
    return option && !base::text::trim(*option).empty();
}

}  // namespace

std::string pick_board(const std::optional<std::string>& board, const lundra::Config& config) {
    if (given(board)) return *board;
    if (!config.board_name.empty()) return config.board_name;
    throw base::Error("no board specified: pass --board <name> or set `config set board <name>`");
}

boost::asio::awaitable<std::string> resolve_sprint(const quarnet::client::Client& client, const lundra::Config& config,
                                                   const std::string& board, const std::optional<std::string>& sprint) {
    // The tracker is asked only when neither the option nor the configuration names a sprint, so a
    // named one is passed on without a lookup here.
    if (given(sprint)) co_return *sprint;
    if (!config.default_sprint.empty()) co_return config.default_sprint;
    const std::vector<quarnet::models::Sprint> sprints =
        co_await net::in_context(quarnet::api::list_sprints(client, board), [] { return "list sprints"; });
    const quarnet::models::Sprint* current = quarnet::sprint_resolution::determine_current_sprint_now(sprints);
    // No current sprint means there is no name to send, so the run ends here, before any write.
    if (current == nullptr) {
        throw base::Error(fmt::format(
            "could not determine current sprint for board '{}' (no sprints found); pass --sprint <name>", board));
    }
    // The name is copied into the result before `sprints` is destroyed with this frame.
    co_return current->name;
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSprintSetArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::string board = pick_board(args.board, config);
    // Read under dry-run too, so the description names the sprint.
    const std::string sprint = co_await resolve_sprint(client, config, board, args.sprint);
    // This joined text is for the messages only; the envelope and the tracker call take the list
    // of ids itself.
    const std::string issues = fmt::format("{}", fmt::join(args.issue_ids, ", "));
    const presentation::MutationReport report = ctx.mutation(args.json);
    const auto envelope = presentation::Envelope::about("issues", args.issue_ids, "sprint-set")
                              .add("board", board)
                              .add("sprint", sprint);
    if (report.dry_run()) {
        report.would(fmt::format("would move {} to sprint {} on board {}.", issues, sprint, board), envelope);
        co_return;
    }
    // One call carries all the ids, so an exception from it skips the report for the whole list.
    co_await net::in_context(quarnet::api::set_issues_sprint(client, args.issue_ids, board, sprint),
                             [] { return "apply sprint to issues"; });
    report.done(fmt::format("Sprint updated for {} -> {} ({}).", issues, sprint, board), envelope);
}

}  // namespace qorm::commands::issue::sprint_set
