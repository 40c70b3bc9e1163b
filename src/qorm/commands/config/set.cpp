/*
 * Applies one setting in memory, saves to the originating source, then confirms with the key but
 * not the value.
 */
#include "qorm/commands/config/config.hpp"

#include <utility>

namespace qorm::commands::config::set {

void run(const Context& ctx, cli::ConfigSetArgs args, lundra::Config& config, const lundra::ConfigSource& source) {
    config.set_value(args.key, std::move(args.value));
    config.save_to(source, ctx.env);
    ctx.out.println("Set {} in {}", args.key, source.label());
}

}  // namespace qorm::commands::config::set
