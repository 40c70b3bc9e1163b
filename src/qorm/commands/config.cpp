/*
 * Loads the active configuration and shows it, prints it as YAML or changes one setting. Both
 * printing paths pass the token through the same masking function, while the set path saves to the
 * source the configuration was loaded from.
 */
#include "qorm/commands/config.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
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
    // The handlers are synchronous and have finished by now; this statement makes the function a
    // coroutine, so a load or save error reaches the caller when it awaits.
    co_return;
}

std::string mask_token(std::string_view token) {
    // Byte offsets of each character's start, so the ends are cut between characters.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < token.size(); at += base::text::decode_utf8_at(token, at).length) {
        starts.push_back(at);
    }
    const std::size_t count = starts.size();
    if (count == 0) return {};
    // With eight characters or fewer the two ends of four would meet or overlap and show the whole
    // token.
    if (count <= 8) return "...";
    std::string masked(token.substr(0, starts[4]));
    masked += "...";
    masked += token.substr(starts[count - 4]);
    return masked;
}

namespace show {

void run(const Context& ctx, const lundra::Config& config) {
    ctx.out.print("YouTrack URL: {}\n"
                  "API Token: {}\n"
                  "Default Board: {}\n"
                  "Default Sprint: {}\n",
                  config.url, mask_token(config.token.expose()), config.board_name, config.default_sprint);
}

}  // namespace show

namespace view {

void run(const Context& ctx, const lundra::Config& config) {
    // The mask is put into a clone, so the loaded configuration keeps its real token.
    lundra::Config shown = config.clone();
    shown.token = base::Secret(mask_token(config.token.expose()));
    const std::string text = base::with_context("serialize config", [&] { return shown.to_yaml(); });
    ctx.out.write(text);
}

}  // namespace view

namespace set {

void run(const Context& ctx, cli::ConfigSetArgs args, lundra::Config& config, const lundra::ConfigSource& source) {
    // The change is made in memory before saving, so a key or value that set_value rejects by
    // throwing never reaches the file.
    config.set_value(args.key, std::move(args.value));
    config.save_to(source, ctx.env);
    ctx.out.println("Set {} in {}", args.key, source.label());
}

}  // namespace set

}  // namespace qorm::commands::config
