/*
 * Fetches one user by login and prints the record as JSON or as aligned lines. A failed request is
 * reported with a context that names the login.
 */
#include "qorm/commands/user/user.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/users.hpp"

namespace qorm::commands::user {

using quarnet::models::User;

boost::asio::awaitable<void> show(const Context& ctx, const lundra::Config& config, cli::UserShowArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // Both arguments read the login and may be evaluated in either order, so neither may move it.
    const User user = co_await net::in_context(quarnet::api::get_user(client, args.login),
                                                        presentation::contexts::get_user(args.login));
    if (args.json) {
        presentation::print_json(ctx.out, user);
        co_return;
    }
    ctx.out.print("login:     {}\n"
                  "full name: {}\n"
                  "email:     {}\n"
                  "banned:    {}\n"
                  "id:        {}\n",
                  user.login, user.full_name, user.email, user.banned, user.id);
}

}  // namespace qorm::commands::user
