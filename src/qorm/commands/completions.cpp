#include "qorm/commands/completions.hpp"

#include <ostream>

#include "qorm/cli/cli.hpp"

namespace qorm::commands::completions {

void run(qorm::completions::Shell shell, std::ostream& out) {
    // The banner only enables -V/--version on the root; its text is never part of a script.
    const cli::grammar::Command root = cli::qorm_command(cli::process_environment(), "");
    out << qorm::completions::script(shell, root, "qorm");
    out.flush();
}

}  // namespace qorm::commands::completions
