/*
 * Serializes a clone whose token is already masked, so the real token enters neither the YAML text
 * nor the caller's configuration.
 */
#include "qorm/commands/config/config.hpp"

#include "base/error.hpp"

namespace qorm::commands::config::view {

void run(const Context& ctx, const lundra::Config& config) {
    lundra::Config shown = config.clone();
    shown.token = base::Secret(mask_token(config.token.expose()));
    const std::string text = base::with_context("serialize config", [&] { return shown.to_yaml(); });
    ctx.out.write(text);
}

}  // namespace qorm::commands::config::view
