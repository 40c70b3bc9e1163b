#pragma once
// A text argument given inline or read from a file or standard input
// (--description-file, --comment-file).

#include <functional>
#include <optional>
#include <string>

namespace qorm::commands::issue {

/// All of standard input as bytes; throws on a read error.
using StdinReader = std::function<std::string()>;

/// Without `path`: `inline_text` as given. With the path "-": all of
/// standard input. With any other path: the whole file. The text read is
/// returned as it is (an empty file gives the empty text); `inline_text` is
/// then ignored. Fails with "read body from stdin", "read body file '{path}'"
/// or "body file '{path}' is not valid UTF-8" over the cause.
std::optional<std::string> read_text_arg(std::optional<std::string> inline_text,
                                         const std::optional<std::string>& path, const StdinReader& read_stdin);

}  // namespace qorm::commands::issue
