/*
 * Routes a config subcommand to its handler and supplies the token mask that the printing handlers
 * share. The configuration is loaded once, before the choice, so a load failure stops every
 * subcommand alike.
 */
#include "qorm/commands/config/config.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "base/text.hpp"
#include "qorm/commands/router.hpp"

namespace qorm::commands::config {

boost::asio::awaitable<void> run(const Context& ctx, cli::ConfigCommands cmd, ConfigChoice choice) {
    lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    using C = cli::ConfigCommands;
    std::visit(Overloaded{
                   [&](C::Show&) { show::run(ctx, active.config); },
                   [&](C::View&) { view::run(ctx, active.config); },
                   [&](C::Set& c) { set::run(ctx, std::move(c.args), active.config, active.source); },
               },
               cmd.value);
    co_return;
}

std::string mask_token(std::string_view token) {
    // Byte offsets of each character's start, so the ends are cut between characters.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < token.size(); at += base::text::decode_utf8_at(token, at).length) {
        starts.push_back(at);
    }
    // Counts characters, not bytes. For "abcdefghijkl" it is 12: starts[4] is 4 and starts[8] is
    // 8, which gives "abcd...ijkl".
    const std::size_t count = starts.size();
    if (count == 0) return {};
    if (count <= 8) return "...";
    std::string masked(token.substr(0, starts[4]));
    masked += "...";
    masked += token.substr(starts[count - 4]);
    return masked;
}

}  // namespace qorm::commands::config
