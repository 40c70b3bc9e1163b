/*
 * Checks the configured token by asking the tracker who the current user is. The configuration and
 * client come from the context together, and the fetched user goes into either a JSON report or
 * one confirmation line. Any failure leaves as an exception before output starts.
 */
#include <string>

#include <fmt/format.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/presentation/output.hpp"
#include "quarnet/api/users.hpp"
#include "quarnet/models/user.hpp"

namespace qorm::commands::auth::verify {
namespace {

/// `auth verify --json`.
struct Report {
    // Stays true in the reports built here, since a failed check throws instead of producing one.
    bool ok = true;
    std::string instance;
    quarnet::models::User user;
};

const base::json::RecordSpec& json_record(const Report*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    static const auto spec = base::json::record<Report>("VerifyReport", {
                                                                            field<&Report::ok>("ok", required, always),
                                                                            field<&Report::instance>("instance", required, always),
                                                                            field<&Report::user>("user", required, always),
                                                                        });
    return spec;
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::AuthVerifyArgs args, ConfigChoice choice) {
    // Both bindings live in the coroutine's frame, so the client outlasts the awaited request and
    // the configuration is still there for the output.
    const auto [active, client] = ctx.tracker(choice);
    quarnet::models::User user = co_await net::in_context(
        quarnet::api::get_user_me(client), [] { return "verify token against /api/users/me"; });

    // JSON is printed even under --quiet, unlike the confirmation line. The user is moved into the
    // report, which is fine because this branch returns before the text form reads it.
    if (args.json) {
        presentation::print_json(ctx.out, Report{true, active.source.label(), std::move(user)});
        co_return;
    }
    presentation::print_unless_quiet(ctx.out, ctx.quiet,
                                     fmt::format("OK: authenticated as {} on {} ({}).",
                                                 display_user(user.login, user.full_name), active.config.url,
                                                 active.source.label()));
}

}  // namespace qorm::commands::auth::verify
