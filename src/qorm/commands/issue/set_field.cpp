/*
 * Sets one named field of an issue to a value that may arrive as several words. The words are
 * joined, the value and the field name are checked for blanks, and then the change is either
 * described or sent and reported.
 */
#include "qorm/commands/issue/set_field.hpp"

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/fields.hpp"

namespace qorm::commands::issue::set_field {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueSetFieldArgs args) {
    const quarnet::client::Client client = ctx.client(config);
    // The words "Very" and "High" become "Very High", so the value needs no quotes on the command
    // line.
    const std::string value = fmt::format("{}", fmt::join(args.value, " "));
    // Trimming serves the check only; the value is sent as joined. Two empty words join to a
    // single space and are refused here, as is an empty list.
    if (base::text::trim(value).empty()) throw base::Error("value is required");
    if (base::text::trim(args.field).empty()) throw base::Error("field name is required");
    const presentation::MutationReport report = ctx.mutation(args.json);
    const auto envelope =
        presentation::Envelope::about("issue", args.issue_id, "set-field").add("field", args.field).add("value", value);
    if (report.dry_run()) {
        report.would(fmt::format("would set {} on {} to {}.", args.field, args.issue_id, value), envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::update_enum_field(client, args.issue_id, args.field, value),
                             presentation::contexts::set_field(args.field, args.issue_id));
    report.done(fmt::format("{} updated for {} -> {}.", args.field, args.issue_id, value), envelope);
}

}  // namespace qorm::commands::issue::set_field
