/*
 * Turns one parsed issue command into a call of the handler for the alternative it holds. The
 * configuration is loaded first, then std::visit picks a lambda, the lambda creates the handler's
 * coroutine, and this coroutine awaits it. Arguments are moved into the handler, while the context
 * and the configuration go by reference and so must outlive the await. The sprint family has a
 * second visit of its own; tag and attachment receive their nested command whole.
 */
#include "qorm/commands/issue/issue.hpp"

#include <utility>
#include <variant>

#include "qorm/commands/issue/apply.hpp"
#include "qorm/commands/issue/attachment.hpp"
#include "qorm/commands/issue/comment.hpp"
#include "qorm/commands/issue/create.hpp"
#include "qorm/commands/issue/daily_sync.hpp"
#include "qorm/commands/issue/delete.hpp"
#include "qorm/commands/issue/get_field.hpp"
#include "qorm/commands/issue/history.hpp"
#include "qorm/commands/issue/inspect.hpp"
#include "qorm/commands/issue/link.hpp"
#include "qorm/commands/issue/schedule.hpp"
#include "qorm/commands/issue/set_estimation.hpp"
#include "qorm/commands/issue/set_field.hpp"
#include "qorm/commands/issue/set_state.hpp"
#include "qorm/commands/issue/sprint_set.hpp"
#include "qorm/commands/issue/sprint_show.hpp"
#include "qorm/commands/issue/tag.hpp"
#include "qorm/commands/issue/timeline.hpp"
#include "qorm/commands/issue/update.hpp"
#include "qorm/commands/router.hpp"

namespace qorm::commands::issue {

boost::asio::awaitable<void> run(const Context& ctx, cli::IssueCommands command, ConfigChoice choice) {
    // `active` stays a local of this coroutine because the handlers get a reference into it. The
    // frame lives until the co_await below has finished, so that reference holds while a handler
    // is suspended.
    const lundra::ActiveConfig active = ctx.load_config(choice.config, choice.instance);
    const lundra::Config& config = active.config;
    using I = cli::IssueCommands;
    // The lambdas are plain functions that return an awaitable, so this single co_await runs
    // whichever one was chosen. They must share one return type, as std::visit requires, and a new
    // alternative without a matching lambda does not compile. `command` is held by value and is
    // not const, which lets its arguments be moved out.
    co_await std::visit(
        Overloaded{
            [&](I::Create& c) { return create::run(ctx, config, std::move(c.args)); },
            [&](I::Update& c) { return update::run(ctx, config, std::move(c.args)); },
            [&](I::Delete& c) { return delete_cmd::run(ctx, config, std::move(c.args)); },
            [&](I::Comment& c) { return comment::run(ctx, config, std::move(c.args)); },
            [&](I::Inspect& c) { return inspect::run(ctx, config, std::move(c.args)); },
            [&](I::History& c) { return history::run(ctx, config, std::move(c.args)); },
            [&](I::Sprint& c) {
                // The inner awaitable is returned, not awaited, so this lambda has the same type
                // as its neighbours.
                return std::visit(
                    Overloaded{
                        [&](cli::IssueSprintCommands::Show& s) { return sprint_show::run(ctx, config, std::move(s.args)); },
                        [&](cli::IssueSprintCommands::Set& s) { return sprint_set::run(ctx, config, std::move(s.args)); },
                    },
                    c.command.value);
            },
            [&](I::Tag& c) { return tag::run(ctx, config, std::move(c.command)); },
            [&](I::Link& c) { return link::run_link(ctx, config, std::move(c.args), false); },
            [&](I::Unlink& c) { return link::run_link(ctx, config, std::move(c.args), true); },
            [&](I::Attachment& c) { return attachment::run(ctx, config, std::move(c.command)); },
            [&](I::Apply& c) { return apply::run(ctx, config, std::move(c.args)); },
            [&](I::GetField& c) { return get_field::run(ctx, config, std::move(c.args)); },
            [&](I::SetField& c) { return set_field::run(ctx, config, std::move(c.args)); },
            [&](I::SetState& c) { return set_state::run(ctx, config, std::move(c.args)); },
            [&](I::SetEstimation& c) { return set_estimation::run(ctx, config, std::move(c.args)); },
            [&](I::DailySync& c) { return daily_sync::run(ctx, config, std::move(c.args)); },
            [&](I::Timeline& c) { return timeline::run(ctx, config, std::move(c.args)); },
            [&](I::Schedule& c) { return schedule::run(ctx, config, std::move(c.args)); },
        },
        command.value);
}

}  // namespace qorm::commands::issue
