/*
 * Prints the value of one custom field of an issue. The fields are fetched together and searched
 * for the name, and a miss is an error rather than an empty result. Plain output is the
 * presentation text alone, while JSON adds the field name, the value's type and the raw value.
 */
#include "qorm/commands/issue/get_field.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/issues.hpp"
#include "quarnet/output.hpp"

namespace qorm::commands::issue::get_field {

// Each test guards the next access, so an array or a number yields an empty type instead of a JSON
// exception.
std::string value_type(const base::json::Raw& value) {
    if (!value.is_object()) return {};
    const auto type = value.find("$type");
    if (type == value.end() || !type->is_string()) return {};
    return type->get<std::string>();
}

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueGetFieldArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    const std::vector<quarnet::models::CustomField> fields = co_await net::in_context(
        quarnet::api::list_issue_custom_fields(client, args.issue_id), [] { return "fetch custom fields"; });
    const auto match = std::find_if(fields.begin(), fields.end(),
                                    [&](const quarnet::models::CustomField& f) { return f.name == args.field; });
    if (match == fields.end()) {
        throw base::Error(fmt::format("custom field '{}' not found on {}", args.field, args.issue_id));
    }
    const std::string shown = quarnet::output::custom_field_value_presentation(*match);
    // The value is the command's data: printed in quiet mode too.
    if (!args.json) {
        ctx.out.line(shown);
        co_return;
    }
    base::json::Raw result = base::json::Raw::object();
    result["field"] = match->name;
    // A null value stays a JSON null, whatever text `shown` holds for it, so a script can tell an
    // unset field from one with text.
    result["value"] = match->value.is_null() ? base::json::Raw() : base::json::Raw(shown);
    result["type"] = value_type(match->value);
    result["raw"] = match->value;
    presentation::print_json(ctx.out, result);
}

}  // namespace qorm::commands::issue::get_field
