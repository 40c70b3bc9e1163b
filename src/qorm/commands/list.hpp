#pragma once
// `qorm list`: the issues of a search (by default the caller's unresolved
// ones), every page or one page, in project order, as a table or as
// flattened JSON objects.

#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "lundra/config.hpp"
#include "qorm/cli/list.hpp"
#include "qorm/commands/context.hpp"
#include "qorm/presentation/stream.hpp"
#include "quarnet/models/issue.hpp"

namespace qorm::commands::list {

/// Loads the active configuration, then `list`.
boost::asio::awaitable<void> run(const Context& ctx, cli::ListArgs args, ConfigChoice choice);

/// Builds the query, fetches, groups and prints; nothing is printed on failure.
boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::ListArgs args);

/// The text before the id's last "-"; the whole id without one.
std::string_view project_prefix(std::string_view issue_id);

/// The number after the id's last "-" ("+" allowed in front); 0 when that
/// is not a number that fits 64 bits.
std::uint64_t issue_number(std::string_view issue_id);

/// Project order (prefix bytewise, then number, stable) or the tracker's order.
void apply_grouping(std::vector<quarnet::models::Issue>& issues, cli::ListGroupBy group_by);

/// The nine-column table and the "N issues" line.
void render_issues_table(presentation::Stream& out, const std::vector<quarnet::models::Issue>& issues);

/// One flat object per issue: id, summary, each custom field's text as a
/// key of its own, the sprints, and with `include_custom_fields` the raw fields.
std::vector<base::json::Raw> flatten_issues_for_json(const std::vector<quarnet::models::Issue>& issues,
                                                     bool include_custom_fields);

}  // namespace qorm::commands::list
