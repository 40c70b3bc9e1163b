/*
 * Sends updates of one custom field and recovers when the tracker refuses the type they were sent
 * with. The update functions each prepare a path and a body builder, then hand both to
 * post_with_type_retry together with a guessed type. After a 400 that function asks
 * discover_issue_field_type, which goes from the issue id to the project and on to its field
 * settings. The project-side type found there is turned into its issue-side name and the body is
 * built again. Nothing is remembered between calls, so a wrong guess costs the lookup each time.
 */
#include "quarnet/api/fields.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "quarnet/api/error.hpp"
#include "quarnet/api/issue_id.hpp"
#include "quarnet/api/pages.hpp"
#include "quarnet/api/path.hpp"
#include "quarnet/api/projects.hpp"
#include "quarnet/output.hpp"

namespace quarnet::api {

namespace {

using base::json::Raw;

// Cut off the end of a settings type before the issue-side ending is put on:
// "SingleEnumProjectCustomField" has 28 characters, less these 18 leaves "SingleEnum", which
// becomes "SingleEnumIssueCustomField".
constexpr std::string_view kProjectSuffix = "ProjectCustomField";

// {"customFields":[{"name":..,"$type":..,"value":..}]}
Raw update_body(std::string_view name, std::string_view type, Raw value) {
    Raw entry = Raw::object();
    entry["name"] = name;
    entry["$type"] = type;
    entry["value"] = std::move(value);
    Raw body = Raw::object();
    body["customFields"] = Raw::array();
    body["customFields"].push_back(std::move(entry));
    return body;
}

Raw named(std::string_view name) {
    Raw value = Raw::object();
    value["name"] = name;
    return value;
}

// Only the id goes through segment; the field list is inserted as it stands, so it must already be
// fit for a query string.
std::string issue_path(std::string_view issue_id, std::string_view fields) {
    return fmt::format("/api/issues/{}?fields={}", segment(issue_id, "issue id"), fields);
}

// The issue-side type of the first settings entry for `field`, if usable.
std::optional<std::string> issue_type_from_settings(const Raw& entries, std::string_view field) {
    // Also covers a failed discovery, which hands over a null value instead of a list.
    if (!entries.is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : entries) {
        // Stays empty when the entry has no readable field name, so such an entry is passed over
        // for a non-empty `field`.
        std::string_view name;
        if (entry.is_object()) {
            const auto f = entry.find("field");
            if (f != entry.end() && f->is_object()) {
                const auto n = f->find("name");
                if (n != f->end() && n->is_string()) {
                    name = n->get_ref<const std::string&>();
                }
            }
        }
        if (name != field) {
            continue;
        }
        const auto type = entry.find("$type");
        // The first entry with the right name decides: if its type is missing or has another
        // ending, the search stops without trying later entries.
        if (type == entry.end() || !type->is_string()) {
            return std::nullopt;
        }
        const std::string_view text = type->get_ref<const std::string&>();
        if (!text.ends_with(kProjectSuffix)) {
            return std::nullopt;
        }
        return fmt::format("{}IssueCustomField", text.substr(0, text.size() - kProjectSuffix.size()));
    }
    return std::nullopt;
}

}  // namespace

boost::asio::awaitable<void> post_with_type_retry(const client::Client& client, std::string path,
                                                  std::string issue_id, std::string field,
                                                  std::string guessed_type, UpdateBodyBuilder build) {
    // Holds the refusal past the end of the handler, because C++ does not allow co_await inside a
    // catch block and the lookup has to be awaited.
    std::exception_ptr first;
    try {
        // The path is not moved here, since a second attempt still needs it.
        co_await client.post_ignore(path, build(guessed_type));
        co_return;
    } catch (const client::ClientError& error) {
        // Only a 400 can mean a wrong type here; any other failure goes to the caller at once,
        // with no lookup.
        if (error.kind() != client::ClientError::Kind::Status || error.status() != 400) {
            throw;
        }
        first = std::current_exception();
    }
    const auto discovered = co_await discover_issue_field_type(client, std::move(issue_id), std::move(field));
    // With the same type the second body would equal the refused one. A guess of
    // "StateIssueCustomField" for a field set up as "StateProjectCustomField" therefore ends with
    // the original 400.
    if (!discovered || *discovered == guessed_type) {
        std::rethrow_exception(first);
    }
    co_await client.post_ignore(std::move(path), build(*discovered));
}

boost::asio::awaitable<std::optional<std::string>> discover_issue_field_type(const client::Client& client,
                                                                            std::string issue_id,
                                                                            std::string field) {
    // The result is a view into issue_id, which lives in this coroutine's frame and so outlasts
    // the awaits below.
    const auto short_name = project_short_from_issue_id(issue_id);
    if (!short_name) {
        co_return std::nullopt;
    }
    Raw entries;
    try {
        const auto project = co_await get_project(client, std::string(*short_name));
        // The path carries its "?" already because page_path adds its paging parameters with "&".
        const auto path = fmt::format("/api/admin/projects/{}/customFields?fields=$type,field(name)",
                                      segment(project.id, "project id"));
        entries = Raw(co_await fetch_all_pages<Raw>(client, path));
    } catch (const client::ReadBoundError&) {
        throw;
    } catch (const base::Error&) {
        // Discovery only decides whether a refused update is worth a second
        // try; its own failure leaves the first refusal standing.
        entries = Raw();
    }
    co_return issue_type_from_settings(entries, field);
}

boost::asio::awaitable<void> update_state(const client::Client& client, std::string issue_id, std::string state) {
    // Built before issue_id is moved into the call below.
    auto path = issue_path(issue_id, "idReadable,customFields(name,value(name))");
    // Capturing by reference works because this coroutine awaits the whole retry, keeping `state`
    // alive for both attempts.
    auto build = [&state](std::string_view type) { return update_body("State", type, named(state)); };
    co_await post_with_type_retry(client, std::move(path), std::move(issue_id), "State", "StateIssueCustomField",
                                  build);
}

boost::asio::awaitable<void> update_enum_field(const client::Client& client, std::string issue_id,
                                               std::string field, std::string value) {
    auto path = issue_path(issue_id, "idReadable,customFields(name,value(name))");
    auto build = [field, value](std::string_view type) { return update_body(field, type, named(value)); };
    co_await post_with_type_retry(client, std::move(path), std::move(issue_id), field,
                                  "SingleEnumIssueCustomField", build);
}

boost::asio::awaitable<void> update_estimation(const client::Client& client, std::string issue_id,
                                               std::uint32_t minutes) {
    auto path = issue_path(issue_id, "idReadable,customFields(name,value(presentation))");
    const auto presentation = fmt::format("{}m", minutes);
    // For 90 minutes the value is {"presentation":"90m","$type":"PeriodValue"}; minutes are not
    // folded into hours. The inner type stays fixed, and only the entry's own type changes on a
    // retry.
    auto build = [&presentation](std::string_view type) {
        Raw value = Raw::object();
        value["presentation"] = presentation;
        value["$type"] = "PeriodValue";
        return update_body("Estimation", type, std::move(value));
    };
    co_await post_with_type_retry(client, std::move(path), std::move(issue_id), "Estimation",
                                  "PeriodIssueCustomField", build);
}

boost::asio::awaitable<void> set_date_field(const client::Client& client, std::string issue_id, std::string field,
                                            std::string date) {
    // Parsed once and before any request, so a bad date costs no traffic and both attempts send
    // the same number. The parser's text is kept in the ApiError.
    std::int64_t ms = 0;
    try {
        ms = output::parse_ymd_to_ms_utc(date);
    } catch (const base::Error& error) {
        throw ApiError::invalid(error.what());
    }
    auto path = issue_path(issue_id, "idReadable,customFields(name,value)");
    auto build = [&field, ms](std::string_view type) { return update_body(field, type, Raw(ms)); };
    co_await post_with_type_retry(client, std::move(path), std::move(issue_id), field, "DateIssueCustomField",
                                  build);
}

}  // namespace quarnet::api
