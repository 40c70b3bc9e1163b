/*
 * Removes one stored instance, named by argument or else taken from the default pointer. The
 * checks on existence and on the default come before the dry-run exit, so a dry run fails where a
 * real one would. When the default itself is removed, its pointer is cleared afterwards.
 */
#include <exception>

#include <fmt/format.h>

#include "base/error.hpp"
#include "qorm/commands/auth/auth.hpp"
#include "qorm/presentation/mutation.hpp"
#include "sys/files.hpp"

namespace qorm::commands::auth::logout {

void run(const Context& ctx, const cli::AuthLogoutArgs& args) {
    const lundra::instances::Instances store = ctx.instances();
    std::string target;
    if (args.name) {
        target = *args.name;
    } else if (auto default_name = store.read_default_pointer()) {
        target = std::move(*default_name);
    } else {
        throw base::Error("no instance name supplied and no default set; pass a name or run `qorm auth list`");
    }
    if (!store.instance_exists(target)) throw base::Error(fmt::format("instance '{}' does not exist", target));

    // An unset pointer never equals a name, so this is false without a default. It is read before
    // the removal because the later steps depend on the earlier state. Logging out with no name
    // always targets the default and thus needs --force.
    const bool is_default = store.read_default_pointer() == target;
    if (is_default && !args.force) {
        throw base::Error(fmt::format(
            "'{}' is the default instance; switch the default with `qorm auth use <other>` first or pass `--force`",
            target));
    }
    const presentation::MutationReport report = ctx.mutation();
    if (report.dry_run()) {
        report.would(fmt::format("would delete {}{}", store.instance_path(target).string(),
                                 is_default ? " and clear the default pointer" : ""));
        return;
    }

    store.remove(target);
    if (is_default) {
        const std::filesystem::path pointer = store.default_pointer_path();
        if (sys::files::exists(pointer)) {
            // The instance is already gone at this point and is not restored, so the error says
            // which half succeeded.
            try {
                sys::files::remove_file(pointer);
            } catch (const std::exception& error) {
                throw base::Error(fmt::format("instance '{}' removed but failed to clear default pointer: {}", target,
                                              error.what()));
            }
        }
    }
    report.done(fmt::format("Removed instance '{}'.", target));
    if (is_default) report.done("(Was the default; no instance is currently default.)");
}

}  // namespace qorm::commands::auth::logout
