/*
 * Points the default at an existing instance. The name is checked before the dry-run exit, so an
 * unknown one fails in both modes and the pointer is never written for it.
 */
#include <fmt/format.h>

#include "base/error.hpp"
#include "qorm/commands/auth/auth.hpp"
#include "qorm/presentation/mutation.hpp"

namespace qorm::commands::auth::use_cmd {

void run(const Context& ctx, const cli::AuthUseArgs& args) {
    const lundra::instances::Instances store = ctx.instances();
    if (!store.instance_exists(args.name)) {
        throw base::Error(fmt::format("instance '{}' does not exist; run `qorm auth login --base-url <url>` first or "
                                      "`qorm auth list` to see what's available",
                                      args.name));
    }
    const presentation::MutationReport report = ctx.mutation();
    // A dry run names the pointer file it would write and returns before the store is changed.
    if (report.dry_run()) {
        report.would(fmt::format("would set default instance to '{}' (write {})", args.name,
                                 store.default_pointer_path().string()));
        return;
    }
    store.write_default_pointer(args.name);
    report.done(fmt::format("Default instance is now '{}'.", args.name));
}

}  // namespace qorm::commands::auth::use_cmd
