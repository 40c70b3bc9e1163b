/*
 * Picks the source of a text argument and requires UTF-8 of what it reads from standard input or a
 * file; inline text passes through unchecked.
 */
#include "qorm/commands/issue/read_text_arg.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "sys/files.hpp"

namespace qorm::commands::issue {

std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& path, const StdinReader& read_stdin) {
    if (!path) return inline_text;
    // Only the exact path "-" means standard input, so a file of that name needs another spelling,
    // such as "./-".
    if (*path == "-") {
        // The UTF-8 check runs inside this context too, so bad bytes and a failed read share one
        // message here, unlike for a file.
        return base::with_context("read body from stdin", [&] {
            std::string text = read_stdin();
            base::text::require_utf8(text);
            return text;
        });
    }
    std::string text = base::with_context(fmt::format("read body file '{}'", *path),
                                          [&] { return sys::files::read_file(*path); });
    base::with_context(fmt::format("body file '{}' is not valid UTF-8", *path), [&] { base::text::require_utf8(text); });
    return text;
}

}  // namespace qorm::commands::issue
