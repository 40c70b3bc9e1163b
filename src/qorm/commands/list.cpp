/*
 * Searches the tracker for issues and prints them. A query comes either from the user's own text
 * or from the separate filter options, and decides what is fetched, as everything or as one page.
 * The issues are then put in order in place, and that one vector feeds either the table or the
 * flattened JSON objects. Printing comes last, so a failed fetch leaves the output untouched.
 */
#include "qorm/commands/list.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "qorm/presentation/output.hpp"
#include "qorm/presentation/table.hpp"
#include "quarnet/api/issues.hpp"
#include "quarnet/output.hpp"
#include "quarnet/query.hpp"

namespace qorm::commands::list {
namespace {

using quarnet::models::Issue;

std::string query_text(const lundra::Config& config, const cli::ListArgs& args) {
    if (args.query) {
        // The user's own query replaces all the filter options. One made only of blanks counts as
        // not given and falls through to them; "  for: me " is sent as "for: me".
        const std::string_view raw = base::text::trim(*args.query);
        if (!raw.empty()) return std::string(raw);
    }
    // An empty board name in the configuration means no board, so it is passed on as absent and
    // not as an empty name.
    const std::optional<std::string> board =
        config.board_name.empty() ? std::nullopt : std::optional<std::string>(config.board_name);
    auto built = quarnet::query::build_query(args.sprint, args.assignee, args.issue_type, board, args.include_resolved);
    if (!built) throw base::Error(built.error());
    return std::move(*built);
}

std::string or_default(std::string text, const char* fallback) { return text.empty() ? fallback : text; }

std::string field_text(const Issue& issue, std::vector<std::string> names, const char* fallback) {
    return or_default(quarnet::output::custom_field_presentation(issue.custom_fields, names), fallback);
}

std::string sprint_names(const Issue& issue) {
    std::string names;
    for (const auto& sprint : issue.sprints) {
        if (!names.empty()) names += ", ";
        names += sprint.name;
    }
    return or_default(std::move(names), "N/A");
}

// Keys of their own in the flattened object, which a custom field must not take.
bool is_reserved_key(std::string_view name) {
    // The id and summary are written before the custom fields, so a field named "summary" would
    // replace the issue's own. The other two are written after them and would overwrite the field.
    // "customFields" is held back even when the raw fields are not asked for, so the key has one
    // meaning.
    return name == "idReadable" || name == "summary" || name == "sprints" || name == "customFields";
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::ListArgs args, ConfigChoice choice) {
    // Kept as a local of this coroutine, since `list` takes the configuration by reference and may
    // still use it after a suspension.
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    co_await list(ctx, active.config, std::move(args));
}

boost::asio::awaitable<void> list(const Context& ctx, const lundra::Config& config, cli::ListArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::string query = query_text(config, args);
    base::log::debug("qorm::commands::list", "issue query", {{"query", query}});

    std::vector<Issue> issues;
    // Either option alone switches to a single page.
    if (!args.top && !args.skip) {
        issues = co_await net::in_context(quarnet::api::fetch_issues_all(client, query),
                                                   [] { return "fetch issues"; });
    } else {
        issues = co_await net::in_context(quarnet::api::fetch_issues_page(client, query, args.top, args.skip),
                                                   [] { return "fetch issues page"; });
    }

    // Sorts just what was fetched: with a page, the order holds within that page and not across
    // the whole search.
    apply_grouping(issues, args.group_by);
    if (args.json) {
        const auto objects = flatten_issues_for_json(issues, args.custom_fields);
        base::with_context("serialize issues as JSON", [&] { presentation::print_json(ctx.out, objects); });
    } else {
        render_issues_table(ctx.out, issues);
    }
}

std::string_view project_prefix(std::string_view issue_id) {
    // The last dash counts, so a prefix may hold dashes itself: "MY-APP-12" gives "MY-APP". The
    // result is a view into the argument and must not outlive it.
    const auto dash = issue_id.rfind('-');
    return dash == std::string_view::npos ? issue_id : issue_id.substr(0, dash);
}

std::uint64_t issue_number(std::string_view issue_id) {
    const auto dash = issue_id.rfind('-');
    if (dash == std::string_view::npos) return 0;
    std::string_view digits = issue_id.substr(dash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap silently. With max
        // 18446744073709551615 and value 1844674407370955161, a last digit of 5 gives a limit of
        // 1844674407370955161 and passes, reaching max exactly; a 6 lowers the limit by one and
        // the result is 0.
        if (value > (max - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

void apply_grouping(std::vector<Issue>& issues, cli::ListGroupBy group_by) {
    if (group_by == cli::ListGroupBy::None) return;
    std::stable_sort(issues.begin(), issues.end(), [](const Issue& a, const Issue& b) {
        // string_view compares through char_traits<char>, which orders bytes as unsigned.
        const int by_prefix = project_prefix(a.id_readable).compare(project_prefix(b.id_readable));
        // Numbers decide only within one prefix, and they compare as numbers: AB-10, AA-3, AB-9
        // become AA-3, AB-9, AB-10. Ids with equal prefix and number, such as those whose number
        // reads as 0, keep the tracker's order.
        if (by_prefix != 0) return by_prefix < 0;
        return issue_number(a.id_readable) < issue_number(b.id_readable);
    });
}

void render_issues_table(presentation::Stream& out, const std::vector<Issue>& issues) {
    presentation::Table table{
        {"#", "ID", "Type", "Status", "Estimation", "Spent Time", "Sprint", "Assignee", "Title"},
        {},
    };
    table.rows.reserve(issues.size());
    // The first column is the row's place in this output, counted from 1 after grouping, and says
    // nothing about the position in the whole search.
    for (std::size_t i = 0; i < issues.size(); ++i) {
        const Issue& issue = issues[i];
        table.rows.push_back({
            std::to_string(i + 1),
            issue.id_readable,
            field_text(issue, {"Type"}, "N/A"),
            field_text(issue, {"State"}, "N/A"),
            field_text(issue, {"Estimation"}, "N/A"),
            field_text(issue, {"Spent time"}, "N/A"),
            sprint_names(issue),
            field_text(issue, {"Assignee", "Assignee(s)"}, "unassigned"),
            issue.summary,
        });
    }
    presentation::print_table(out, table);
    out.println("{} issue{}", issues.size(), issues.size() == 1 ? "" : "s");
}

std::vector<base::json::Raw> flatten_issues_for_json(const std::vector<Issue>& issues, bool include_custom_fields) {
    std::vector<base::json::Raw> objects;
    objects.reserve(issues.size());
    for (const Issue& issue : issues) {
        base::json::Raw object = base::json::Raw::object();
        object["idReadable"] = issue.id_readable;
        object["summary"] = issue.summary;
        // A repeated name keeps its first place and takes the last value.
        for (const auto& field : issue.custom_fields) {
            if (is_reserved_key(field.name)) continue;
            object[field.name] = quarnet::output::custom_field_value_presentation(field);
        }
        object["sprints"] = base::json::to_value(issue.sprints);
        if (include_custom_fields) object["customFields"] = base::json::to_value(issue.custom_fields);
        objects.push_back(std::move(object));
    }
    return objects;
}

}  // namespace qorm::commands::list
