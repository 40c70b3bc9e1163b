/*
 * Hands a parsed auth command to the function that carries it out and waits for it to finish.
 * Login and verify are coroutines, while list, use and logout do their work at once inside the
 * visitor.
 */
#include "qorm/commands/auth/auth.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "qorm/commands/router.hpp"

namespace qorm::commands::auth {

std::string display_user(std::string_view login, std::string_view full_name) {
    if (full_name.empty()) return std::string(login);
    return fmt::format("{} ({})", login, full_name);
}

boost::asio::awaitable<void> run(const Context& ctx, cli::AuthCommands cmd, ConfigChoice choice) {
    using A = cli::AuthCommands;
    // std::visit needs one return type from all the lambdas, so the synchronous ones return done()
    // after their call. The lambdas refer into cmd, which is held by value and so outlives the
    // awaited command.
    co_await std::visit(Overloaded{
                            [&](A::Login& c) { return login::run(ctx, std::move(c.args.base_url), choice); },
                            [&](A::List& c) {
                                list::run(ctx, c.args);
                                return done();
                            },
                            [&](A::Use& c) {
                                use_cmd::run(ctx, c.args);
                                return done();
                            },
                            [&](A::Logout& c) {
                                logout::run(ctx, c.args);
                                return done();
                            },
                            [&](A::Verify& c) { return verify::run(ctx, std::move(c.args), choice); },
                        },
                        cmd.value);
}

}  // namespace qorm::commands::auth
