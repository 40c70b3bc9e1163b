#pragma once
// Search texts and command texts for the tracker, built without requests.
//
// A name placed between braces in such a text ("Board {Main} {Sprint 7}")
// must not hold a brace itself: a closing brace would end the name early and
// let the rest of it, possibly a name read from the tracker, add terms or
// commands of its own. Such names are refused with a message.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnet::query {

/// "{" + name + "}", or the refusal message when `name` holds "{" or "}".
/// `noun` names the value in the message ("sprint name").
std::expected<std::string, std::string> braced(std::string_view name, std::string_view noun);

/// The search text of the `list` filters; the error is a message for the
/// caller's own error (a sprint without a board, or a sprint name holding a brace).
std::expected<std::string, std::string> build_query(const std::optional<std::string>& sprint,
                                                    const std::optional<std::string>& assignee,
                                                    const std::optional<std::string>& issue_type,
                                                    const std::optional<std::string>& board,
                                                    bool include_resolved);

/// "Board {board} {sprint}", the names unchanged; refused when either holds a brace.
std::expected<std::string, std::string> build_apply_sprint_command(std::string_view board,
                                                                   std::string_view sprint);

/// The search text of the article list: "project: {short} " before a query
/// that is not blank, "project: {short}" alone otherwise, and the query as
/// passed (or empty) without a project. Empty means no query parameter.
std::expected<std::string, std::string> build_article_query(
    const std::optional<std::string>& project_short_name, const std::optional<std::string>& query);

}  // namespace quarnet::query
