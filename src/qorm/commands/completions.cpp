#include "qorm/commands/completions.hpp"

#include "qorm/cli/cli.hpp"

namespace qorm::commands::completions {

void run(qorm::completions::Shell shell, presentation::Stream& out, const sys::Env& env) {
    // The banner only enables -V/--version on the root; its text is never part of a script.
    const cli::grammar::Command root = cli::qorm_command(env, "");
    out.write(qorm::completions::script(shell, root, "qorm"));
}

}  // namespace qorm::commands::completions
