/*
 * Shows tracker users: the caller's own account, a filtered list, or one account by login. The
 * router loads the configuration once and passes it to the chosen handler, which builds a client
 * from it, awaits one request and prints the answer as JSON or text.
 */
#include "qorm/commands/user.hpp"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/router.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/users.hpp"

namespace qorm::commands::user {

using quarnet::models::User;

boost::asio::awaitable<void> run(const Context& ctx, cli::UserCommands cmd, ConfigChoice choice) {
    // The handlers take the configuration by reference and suspend while they use it. Keeping it
    // in this coroutine's frame, and awaiting the handler here, holds it alive until they finish.
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    using U = cli::UserCommands;
    co_await std::visit(Overloaded{
                            [&](U::Me& c) { return me(ctx, active.config, std::move(c.args)); },
                            [&](U::List& c) { return list(ctx, active.config, std::move(c.args)); },
                            [&](U::Show& c) { return show(ctx, active.config, std::move(c.args)); },
                        },
                        cmd.value);
}

boost::asio::awaitable<void> me(const Context& ctx, const lundra::Config& config, cli::UserMeArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // The request takes no login, only the client, so the configuration decides whose account
    // comes back.
    const User user =
        co_await net::in_context(quarnet::api::get_user_me(client), [] { return "fetch /users/me"; });
    if (args.json) {
        presentation::print_json(ctx.out, user);
        co_return;
    }
    print_user_line(ctx.out, user);
}

boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::UserListArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // The query is moved into the call and must not be read from args afterwards.
    const std::vector<User> users = co_await net::in_context(
        quarnet::api::list_users(client, std::move(args.query), args.top), [] { return "list users"; });
    // An empty list still goes out as JSON, since this test precedes the notice.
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

boost::asio::awaitable<void> show(const Context& ctx, const lundra::Config& config, cli::UserShowArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // The login is read by both the request and its error context, whose order of evaluation is
    // not fixed, so it is not moved into either.
    const User user = co_await net::in_context(quarnet::api::get_user(client, args.login),
                                                        presentation::contexts::get_user(args.login));
    if (args.json) {
        presentation::print_json(ctx.out, user);
        co_return;
    }
    // The labels are padded by hand to the width of "full name:", so a longer label means
    // adjusting each line.
    ctx.out.print("login:     {}\n"
                  "full name: {}\n"
                  "email:     {}\n"
                  "banned:    {}\n"
                  "id:        {}\n",
                  user.login, user.full_name, user.email, user.banned, user.id);
}

// Leaves the choice between login alone and login with full name to the auth command's formatter,
// so both commands name a user the same way.
void print_user_line(presentation::Stream& out, const User& user) {
    out.line(auth::display_user(user.login, user.full_name));
}

}  // namespace qorm::commands::user
