/*
 * Prints four settings as labelled lines, with the token masked before it reaches the output;
 * --quiet is not consulted.
 */
#include "qorm/commands/config/config.hpp"

namespace qorm::commands::config::show {

void run(const Context& ctx, const lundra::Config& config) {
    ctx.out.print("YouTrack URL: {}\n"
                  "API Token: {}\n"
                  "Default Board: {}\n"
                  "Default Sprint: {}\n",
                  config.url, mask_token(config.token.expose()), config.board_name, config.default_sprint);
}

}  // namespace qorm::commands::config::show
