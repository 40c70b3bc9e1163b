#pragma once
// Help screens, usage lines and the layout of usage errors.

#include <string>
#include <string_view>
#include <vector>

#include "qorm/cli/grammar/model.hpp"
#include "qorm/cli/grammar/styled.hpp"

namespace qorm::cli::grammar {

/// The help screen of a command: short (-h) or long (--help). The long form
/// differs only where the command or an argument has a longer text.
StyledText render_help(const CommandView& view, bool long_form);

/// "qorm auth login [OPTIONS] --base-url <BASE_URL>", without the heading.
StyledText render_usage(const CommandView& view);

/// True when --help shows more than -h for this command.
bool has_long_help(const CommandView& view);

/// How errors and help name an argument: "--top <TOP>", "--json", "<NAME>", "[TEXT]...".
std::string arg_display(const Arg& arg);

/// The accepted words of a Choice or Boolean argument, hidden ones included.
std::vector<PossibleValue> possible_values_of(const Arg& arg);

/// "error: {message}", the tips, the usage line when `usage_of` is set, and the
/// pointer to --help.
StyledText render_error(const StyledText& message, const std::vector<StyledText>& tips,
                        const CommandView* usage_of);

/// The candidates that resemble `word` closely enough to suggest, least similar first.
std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace qorm::cli::grammar
