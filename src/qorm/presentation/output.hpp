#pragma once
// The output helpers every command shares: JSON, tables, quiet-aware lines,
// the yes/no prompt, and context messages laid over a failed step.
//
//   print_json(ctx.out, user);
//   print_table(ctx.out, table);
//   print_unless_quiet(ctx.out, ctx.quiet, "Done.");
//   auto me = co_await net::in_context(client.get_json<Me>(path), contexts::parse_response(url));

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/stream.hpp"
#include "qorm/presentation/table.hpp"

namespace qorm::presentation {

/// The JSON writer's pretty form (two-space indent, keys in order) and a line break.
void print_json(Stream& out, const base::json::Raw& value);

/// A record or list of records in its JSON form, as above.
template <class T>
    requires(!std::is_same_v<T, base::json::Raw>)
void print_json(Stream& out, const T& value) {
    print_json(out, base::json::to_value(value));
}

/// The table and a line break; narrowed to the terminal's width only when
/// `out` is a terminal.
void print_table(Stream& out, const Table& table);

/// A confirmation or hint line, left out under quiet. Mutating commands
/// report through MutationReport (presentation/mutation.hpp).
void print_unless_quiet(Stream& out, bool quiet, std::string_view line);

/// Reads one line of standard input; none at the end of input.
using LineReader = std::function<std::optional<std::string>()>;

/// Prints `question` and " [y/N] " without a line break, reads one line, and
/// accepts only "y" or "yes" (blanks around and ASCII case ignored); end of
/// input declines. A failed read comes out under "read confirmation from stdin".
bool confirm(Stream& out, const LineReader& read_line, std::string_view question);

/// The context messages that several commands share. Each returns a builder
/// for base::with_context_lazy and net::in_context; it refers to its
/// arguments, which must outlive
/// the step.
namespace contexts {

/// Deleting an issue, named as typed.
inline auto delete_issue(std::string_view issue_id) {
    return [issue_id] { return fmt::format("delete {}", issue_id); };
}

/// Updating one custom field of an issue.
inline auto set_field(std::string_view field, std::string_view issue_id) {
    return [field, issue_id] { return fmt::format("set {} on {}", field, issue_id); };
}

/// Writing a whole file.
inline auto write_file(const std::filesystem::path& path) {
    return [&path] { return fmt::format("write {}", path.string()); };
}

/// Reading or decoding a successful tracker reply.
inline auto parse_response(std::string_view url) {
    return [url] { return fmt::format("parse {} response", url); };
}

/// Looking up one user by login.
inline auto get_user(std::string_view login) {
    return [login] { return fmt::format("get user {}", login); };
}

/// Starting the browser on a URL.
inline auto spawn_start(std::string_view url) {
    return [url] { return fmt::format("spawn start {}", url); };
}

}  // namespace contexts

}  // namespace qorm::presentation
