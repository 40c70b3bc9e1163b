/*
 * Fetches the agile boards and prints them as JSON or as a table. The client is made from the
 * configuration the router loaded, and the rendering is a separate function that needs just a
 * stream and the boards.
 */
#include <vector>

#include "base/error.hpp"
#include "qorm/commands/board/board.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/client.hpp"

namespace qorm::commands::board {

using quarnet::models::AgileBoard;

boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::BoardListArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<AgileBoard> boards =
        co_await net::in_context(quarnet::api::list_boards(client), [] { return "fetch agile boards"; });
    if (args.json) {
        base::with_context("serialize boards as JSON", [&] { presentation::print_json(ctx.out, boards); });
        co_return;
    }
    render_boards_table(ctx.out, boards);
}

// Keeps the order of the given boards and does not sort or filter. With no boards the table holds
// its headings and zero rows.
void render_boards_table(presentation::Stream& out, std::span<const AgileBoard> boards) {
    presentation::Table table{{"BOARD NAME", "ID"}, {}};
    for (const AgileBoard& board : boards) table.rows.push_back({board.name, board.id});
    presentation::print_table(out, table);
}

}  // namespace qorm::commands::board
