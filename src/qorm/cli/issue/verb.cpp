/*
 * Builds arguments that issue verbs share, so the ids their readers look up are spelled in one
 * place.
 */
#include "qorm/cli/issue/verb.hpp"

#include <utility>

namespace qorm::cli::issue_verb {

namespace g = grammar;

g::Arg issue_id_arg(std::string help) {
    return g::positional("issue_id", std::move(help)).make_required();
}

g::Arg json_flag(const char* help) {
    return g::flag("json", help);
}

g::Arg yes() {
    return g::flag("yes", "Skip the confirmation prompt").with_short('y');
}

}  // namespace qorm::cli::issue_verb
