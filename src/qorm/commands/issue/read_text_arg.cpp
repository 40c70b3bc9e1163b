#include "qorm/commands/issue/read_text_arg.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "sys/files.hpp"

namespace qorm::commands::issue {
namespace {

// Throws at the first byte that does not start a well-formed sequence.
void require_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const base::text::Utf8Step step = base::text::decode_utf8_at(bytes, at);
        if (!step.valid) throw base::Error(fmt::format("invalid UTF-8 at byte {}", at));
        at += step.length;
    }
}

}  // namespace

std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& path, const StdinReader& read_stdin) {
    if (!path) return inline_text;
    if (*path == "-") {
        return base::with_context("read body from stdin", [&] {
            std::string text = read_stdin();
            require_utf8(text);
            return text;
        });
    }
    std::string text = base::with_context(fmt::format("read body file '{}'", *path),
                                          [&] { return sys::files::read_file(*path); });
    base::with_context(fmt::format("body file '{}' is not valid UTF-8", *path), [&] { require_utf8(text); });
    return text;
}

}  // namespace qorm::commands::issue
