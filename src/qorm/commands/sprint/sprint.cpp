/*
 * Routes the sprint subcommands and holds the helpers they share. The subcommands resolve the
 * board here first, create and update also parse their dates here, and the output helpers are
 * given an already resolved board and fetched sprints.
 */
#include "qorm/commands/sprint/sprint.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "qorm/commands/router.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::sprint {

boost::asio::awaitable<void> run(const Context& ctx, cli::SprintCommands cmd, ConfigChoice choice) {
    using S = cli::SprintCommands;
    // Each arm moves its arguments into a coroutine that takes them by value. The visit only
    // returns that coroutine; the outer co_await runs it.
    co_await std::visit(Overloaded{
                            [&](S::List& c) { return list::run(ctx, std::move(c.args), choice); },
                            [&](S::Current& c) { return current::run(ctx, std::move(c.args), choice); },
                            [&](S::Create& c) { return create::run(ctx, std::move(c.args), choice); },
                            [&](S::Update& c) { return update::run(ctx, std::move(c.args), choice); },
                        },
                        cmd.value);
}

std::string resolve_board(const std::optional<std::string>& board, const lundra::Config& config) {
    // Trimming is for the test alone: " Team " is returned with its spaces, while a value of
    // spaces falls through to the configured board.
    if (board && !base::text::trim(*board).empty()) return *board;
    if (!config.board_name.empty()) return config.board_name;
    throw base::Error("no board specified: pass --board <name> or set `config set board <name>`");
}

std::optional<std::int64_t> parse_date_option(std::string_view option, const std::optional<std::string>& text) {
    // An option that was not given is no error, and the empty result tells callers to leave that
    // date alone.
    if (!text) return std::nullopt;
    return base::with_context(option, [&] { return quarnet::output::parse_ymd_to_ms_utc(*text); });
}

void render_sprint_list(presentation::Stream& out, std::string_view board,
                        std::span<const quarnet::models::Sprint> sprints) {
    std::string text = fmt::format("Sprints in board '{}':\n", board);
    for (const auto& sprint : sprints) {
        // Each flag is tested by itself, so several sprints can be marked. The text is gathered
        // and written in one go, and an empty list prints just the heading.
        text += sprint.is_current ? fmt::format("* {} [current]\n", sprint.name) : fmt::format("  {}\n", sprint.name);
    }
    out.write(text);
}

void emit_sprint_result(presentation::Stream& out, const quarnet::models::Sprint& sprint, std::string_view board,
                        bool json, std::string_view verb) {
    if (json) {
        presentation::print_json(out, sprint);
        return;
    }
    out.println("{} sprint '{}' on board '{}'.", verb, sprint.name, board);
}

}  // namespace qorm::commands::sprint
