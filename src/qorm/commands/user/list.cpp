/*
 * Fetches users matching an optional query, up to a limit, and prints them as JSON, a notice or a
 * table. The configuration is borrowed, so the caller must keep it alive until the coroutine ends.
 */
#include <utility>
#include <vector>

#include "qorm/commands/user/user.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/users.hpp"

namespace qorm::commands::user {

using quarnet::models::User;

boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::UserListArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<User> users = co_await net::in_context(
        quarnet::api::list_users(client, std::move(args.query), args.top), [] { return "list users"; });
    // Decided before the empty check, so no match still yields JSON and not the sentence.
    if (args.json) {
        presentation::print_json(ctx.out, users);
        co_return;
    }
    if (users.empty()) {
        ctx.out.line("No users matched.");
        co_return;
    }
    presentation::Table table{{"LOGIN", "FULL NAME", "EMAIL"}, {}};
    for (const User& user : users) table.rows.push_back({user.login, user.full_name, user.email});
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::user
