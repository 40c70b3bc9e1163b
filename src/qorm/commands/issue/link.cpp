/*
 * Links or unlinks two issues by sending one text command to the source issue. The link types are
 * read from the tracker, the user's word is resolved to a verb, and the verb and the target id
 * make up the command. One envelope serves both outcomes: a dry run ends before the write, a real
 * run reports after it.
 */
#include "qorm/commands/issue/link.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "quarnet/api/commands.hpp"
#include "quarnet/api/links.hpp"

namespace qorm::commands::issue::link {
namespace {

// An absent verb and an empty one both count as missing, so an empty verb is neither matched,
// listed nor sent.
bool present(const std::optional<std::string>& verb) { return verb && !verb->empty(); }

bool matches(const std::optional<std::string>& verb, std::string_view wanted) {
    return present(verb) && base::text::equals_ignore_ascii_case(*verb, wanted);
}

std::string available_verbs(const std::vector<quarnet::models::IssueLinkType>& types) {
    std::vector<std::string> verbs;
    for (const auto& type : types) {
        if (present(type.source_to_target)) verbs.push_back(*type.source_to_target);
    }
    if (verbs.empty()) return "(none)";
    // std::unique drops only neighbouring repeats, so the sort must come first: "relates to",
    // "duplicates", "relates to" ends as "duplicates, relates to".
    std::sort(verbs.begin(), verbs.end());
    verbs.erase(std::unique(verbs.begin(), verbs.end()), verbs.end());
    return fmt::format("{}", fmt::join(verbs, ", "));
}

}  // namespace

std::string resolve_link_verb(std::string_view link_type, const std::vector<quarnet::models::IssueLinkType>& types) {
    const std::string_view wanted = base::text::trim(link_type);
    if (wanted.empty()) throw base::Error("link type must not be empty");
    // A verb anywhere beats a name anywhere.
    for (const auto& type : types) {
        // For a type "Depend" with the verbs "is required for" and "depends on", the input "
        // Depends ON " is trimmed and gives "depends on" here. The input "depend" equals neither
        // verb and falls to the second loop, which gives "is required for".
        if (matches(type.source_to_target, wanted)) return *type.source_to_target;
        if (matches(type.target_to_source, wanted)) return *type.target_to_source;
    }
    for (const auto& type : types) {
        if (!base::text::equals_ignore_ascii_case(type.name, wanted)) continue;
        if (present(type.source_to_target)) return *type.source_to_target;
        // Reached when the named type has no outward verb: a type "Relates" then gives "relates".
        return base::text::unicode_lower(type.name);
    }
    throw base::Error(fmt::format("link type '{}' not found; available: {}", link_type, available_verbs(types)));
}

boost::asio::awaitable<void> run_link(const Context& ctx, const lundra::Config& config, cli::IssueLinkArgs args,
                                      bool unlink) {
    const quarnet::client::Client client = ctx.client(config);
    // Read under dry-run too, because the described command needs the verb; an unknown link type
    // therefore fails there as well.
    const std::vector<quarnet::models::IssueLinkType> types = co_await net::in_context(
        quarnet::api::list_link_types(client), [] { return "fetch /api/issueLinkTypes to resolve link-type verb"; });
    const std::string verb = resolve_link_verb(args.link_type, types);
    // With the verb "relates to" and the target AB-2 this is "relates to AB-2" to link and "remove
    // relates to AB-2" to unlink.
    const std::string command =
        unlink ? fmt::format("remove {} {}", verb, args.target_id) : fmt::format("{} {}", verb, args.target_id);
    const std::string_view action = unlink ? "unlink" : "link";

    const presentation::MutationReport report = ctx.mutation(args.json);
    const auto envelope = presentation::Envelope::about("issue", args.issue_id, action)
                              .add("link_type", args.link_type)
                              .add("verb", verb)
                              .add("command", command)
                              .add("target", args.target_id);
    if (report.dry_run()) {
        report.would(fmt::format("would {} {} with `{}`.", action, args.issue_id, command), envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::apply_command_one(client, args.issue_id, command),
                             [&] { return fmt::format("apply `{}` to {}", command, args.issue_id); });
    report.done(fmt::format("{} {} {} {}.", unlink ? "Unlinked" : "Linked", args.issue_id, verb, args.target_id),
                envelope);
}

}  // namespace qorm::commands::issue::link
