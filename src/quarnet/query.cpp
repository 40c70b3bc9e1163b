/*
 * Builds search and command texts from optional filters, returning either the text or a refusal
 * message for the caller to report. Names that are set between braces go through braced, and the
 * builders pass its message up unchanged. Nothing is sent and no state is kept.
 */
#include "quarnet/query.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace quarnet::query {

std::expected<std::string, std::string> braced(std::string_view name, std::string_view noun) {
    if (name.find_first_of("{}") != std::string_view::npos) {
        return std::unexpected(fmt::format("invalid {} `{}`: it must not contain `{{` or `}}`", noun, name));
    }
    // Doubled braces are literal in fmt, so the name Main becomes {Main}.
    return fmt::format("{{{}}}", name);
}

std::expected<std::string, std::string> build_query(const std::optional<std::string>& sprint,
                                                    const std::optional<std::string>& assignee,
                                                    const std::optional<std::string>& issue_type,
                                                    const std::optional<std::string>& board,
                                                    bool include_resolved) {
    std::vector<std::string> terms;
    if (!include_resolved) {
        terms.emplace_back("#Unresolved");
    }

    // An absent or empty assignee means the current user, just like "me"; there is no value here
    // that drops the assignee term.
    const std::string_view who = assignee ? std::string_view(*assignee) : std::string_view();
    if (who.empty() || who == "me") {
        terms.emplace_back("for:me");
    } else if (who == "unassigned") {
        terms.emplace_back("assignee: unassigned");
    } else {
        terms.push_back(fmt::format("for: {}", who));
    }

    if (issue_type && !issue_type->empty()) {
        terms.push_back(fmt::format("Type: {}", *issue_type));
    }

    if (sprint && !sprint->empty()) {
        // A board matters only together with a sprint: alone it adds no term, and a blank one
        // counts as missing.
        const std::string_view board_name = board ? base::text::trim(*board) : std::string_view();
        if (board_name.empty()) {
            return std::unexpected(
                std::string("sprint filter requires a board: pass --board or set `config set board <name>`"));
        }
        auto sprint_text = braced(*sprint, "sprint name");
        if (!sprint_text) {
            return std::unexpected(std::move(sprint_text.error()));
        }
        terms.push_back(fmt::format("Board {}: {}", board_name, *sprint_text));
    }

    // With no filters set the result is "#Unresolved for:me", or "for:me" when resolved issues are
    // included.
    return fmt::format("{}", fmt::join(terms, " "));
}

std::expected<std::string, std::string> build_apply_sprint_command(std::string_view board,
                                                                   std::string_view sprint) {
    // The board is checked first, so its message wins when both names hold a brace.
    auto board_text = braced(board, "board name");
    if (!board_text) {
        return board_text;
    }
    auto sprint_text = braced(sprint, "sprint name");
    if (!sprint_text) {
        return sprint_text;
    }
    return fmt::format("Board {} {}", *board_text, *sprint_text);
}

std::expected<std::string, std::string> build_article_query(
    const std::optional<std::string>& project_short_name, const std::optional<std::string>& query) {
    // Without a project, even a blank query is returned untouched.
    if (!project_short_name) {
        return query.value_or("");
    }
    auto project = braced(*project_short_name, "project short name");
    if (!project) {
        return project;
    }
    // Trimming only decides whether the query is blank; the text added keeps its own spaces.
    if (query && !base::text::trim(*query).empty()) {
        return fmt::format("project: {} {}", *project, *query);
    }
    return fmt::format("project: {}", *project);
}

}  // namespace quarnet::query
