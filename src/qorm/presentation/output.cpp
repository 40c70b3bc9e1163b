/*
 * Turns JSON values, tables, plain lines and a yes/no question into text for a Stream, leaving the
 * writing and its failures to that stream.
 */
#include "qorm/presentation/output.hpp"

#include "base/text.hpp"

namespace qorm::presentation {

void print_json(Stream& out, const base::json::Raw& value) {
    std::string text = base::json::write_pretty(value);
    text += '\n';
    out.write_verbatim(text);
}

void print_table(Stream& out, const Table& table) {
    const Device& device = out.device();
    // No width means no limit, so a terminal of unknown width also gets the table at its natural
    // size.
    std::string text = render_table(table, device.is_terminal ? device.width : std::nullopt);
    text += '\n';
    out.write(text);
}

void print_unless_quiet(Stream& out, bool quiet, std::string_view line) {
    if (quiet) return;
    out.line(line);
}

bool confirm(Stream& out, const LineReader& read_line, std::string_view question) {
    out.print("{} [y/N] ", question);
    const std::optional<std::string> answer = base::with_context("read confirmation from stdin", [&] {
        std::optional<std::string> line = read_line();
        // Checked inside the context, so malformed input is reported under the same message as a
        // failed read.
        if (line) base::text::require_utf8(*line);
        return line;
    });
    // Pressing Enter alone is an answer, not end of input; it matches neither word below and
    // declines as well.
    if (!answer) return false;
    const std::string word = base::text::ascii_lower(base::text::trim(*answer));
    return word == "y" || word == "yes";
}

}  // namespace qorm::presentation
