/*
 * Prints the banner in every case; the quiet setting drops only the hint that follows it.
 */
#include "qorm/build_info.hpp"
#include "qorm/commands/version/version.hpp"

namespace qorm::commands::version {

void show(const Context& ctx) {
    ctx.out.println("qorm {}", build_info::version_banner());
    if (!ctx.quiet) {
        ctx.out.line("Check for a new version with `qorm version check`");
    }
}

}  // namespace qorm::commands::version
