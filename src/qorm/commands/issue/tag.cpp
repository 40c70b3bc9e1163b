/*
 * Adds a tag to an issue or removes one, both through the same sending coroutine. The visit
 * chooses the wording for the case: the action name, the command text and the two messages. The
 * sender then handles the client, the dry run, the request and the report, so the two cases differ
 * in their texts alone.
 */
#include "qorm/commands/issue/tag.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "net/in_context.hpp"
#include "qorm/presentation/mutation.hpp"
#include "qorm/commands/router.hpp"
#include "quarnet/api/commands.hpp"

namespace qorm::commands::issue::tag {
namespace {

// What tells adding from removing: the command sent and the words printed.
struct Wording {
    // A view is enough because both callers pass a string literal, which lives as long as the
    // program.
    std::string_view action;
    std::string command;
    // This text and `done` are both filled in up front, though a run prints at most one of them.
    std::string would;
    std::string done;
};

// The ids come by reference and point into the command owned by the awaiting `run`. `wording` must
// be taken by value: an asio awaitable starts only when awaited, and by then the braced temporary
// in the lambda is gone.
boost::asio::awaitable<void> send(const Context& ctx, const lundra::Config& config, const std::string& issue_id,
                                  const std::string& tag, bool json, Wording wording) {
    const quarnet::client::Client client = ctx.client(config);
    const presentation::MutationReport report = ctx.mutation(json);
    const auto envelope = presentation::Envelope::about("issue", issue_id, wording.action).add("tag", tag);
    if (report.dry_run()) {
        report.would(wording.would, envelope);
        co_return;
    }
    co_await net::in_context(quarnet::api::apply_command_one(client, issue_id, wording.command),
                             [&] { return fmt::format("apply `{}` to {}", wording.command, issue_id); });
    report.done(wording.done, envelope);
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueTagCommands command) {
    using T = cli::IssueTagCommands;
    co_await std::visit(
        Overloaded{
            [&](T::Add& c) {
                const auto& a = c.args;
                // For issue AB-1 and tag urgent the command is "tag urgent" and the final message
                // "Tagged AB-1 with `urgent`."
                return send(ctx, config, a.issue_id, a.tag, a.json,
                            {"tag-add", fmt::format("tag {}", a.tag),
                             fmt::format("would tag {} with `{}`.", a.issue_id, a.tag),
                             fmt::format("Tagged {} with `{}`.", a.issue_id, a.tag)});
            },
            [&](T::Remove& c) {
                const auto& r = c.args;
                // The same input gives the command "remove tag urgent" and the message "Removed
                // `urgent` from AB-1."
                return send(ctx, config, r.issue_id, r.tag, r.json,
                            {"tag-remove", fmt::format("remove tag {}", r.tag),
                             fmt::format("would remove tag `{}` from {}.", r.tag, r.issue_id),
                             fmt::format("Removed `{}` from {}.", r.tag, r.issue_id)});
            },
        },
        command.value);
}

}  // namespace qorm::commands::issue::tag
