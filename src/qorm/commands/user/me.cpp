/*
 * Fetches the account that the configured client acts as and prints it as JSON or as one line. The
 * text form goes through the line printer below.
 */
#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/user/user.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/users.hpp"

namespace qorm::commands::user {

using quarnet::models::User;

boost::asio::awaitable<void> me(const Context& ctx, const lundra::Config& config, cli::UserMeArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const User user =
        co_await net::in_context(quarnet::api::get_user_me(client), [] { return "fetch /users/me"; });
    if (args.json) {
        presentation::print_json(ctx.out, user);
        co_return;
    }
    print_user_line(ctx.out, user);
}

// Formatting is shared with the auth command, so a change there also changes this output.
void print_user_line(presentation::Stream& out, const User& user) {
    out.line(auth::display_user(user.login, user.full_name));
}

}  // namespace qorm::commands::user
