#include "qorm/commands/auth/auth.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

namespace qorm::commands::auth {

std::string display_user(std::string_view login, std::string_view full_name) {
    if (full_name.empty()) return std::string(login);
    return fmt::format("{} ({})", login, full_name);
}

boost::asio::awaitable<void> run(const Context& ctx, cli::AuthCommands cmd, ConfigChoice choice) {
    using A = cli::AuthCommands;
    if (auto* c = std::get_if<A::Login>(&cmd.value)) {
        co_await login::run(ctx, std::move(c->args.base_url), choice);
    } else if (auto* c = std::get_if<A::List>(&cmd.value)) {
        list::run(ctx, c->args);
    } else if (auto* c = std::get_if<A::Use>(&cmd.value)) {
        use_cmd::run(ctx, c->args);
    } else if (auto* c = std::get_if<A::Logout>(&cmd.value)) {
        logout::run(ctx, c->args);
    } else {
        co_await verify::run(ctx, std::get<A::Verify>(cmd.value).args, choice);
    }
}

}  // namespace qorm::commands::auth
