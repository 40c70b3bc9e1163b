#pragma once
// What every tool body receives besides its arguments.
//
//   boost::asio::awaitable<std::string> get_user(const CallContext& call, GetUserArgs args) {
//       auto user = co_await quarnet::api::get_user(call.client, args.login);
//       co_return util::json(user);
//   }
//
// A body fails by throwing: error::invalid_params for a check of its own;
// any other failure (tracker, file, JSON) reaches the caller as an internal
// error with the failure's top-level message.

#include <string_view>

#include "base/log.hpp"

namespace quarnet::client {
class Client;
}

namespace pellox::tools {

/// Where the call's tracker client came from.
enum class ClientSourceKind {
    /// The one client of `qorm mcp stdio`, on the user's own machine.
    single,
    /// A client built for the calling account of the hosted service; bodies
    /// refuse what must not run there (such as reading local files).
    per_account,
};

struct CallContext {
    /// The tracker client resolved for this call; lives until the call ends.
    const quarnet::client::Client& client;
    ClientSourceKind source;
    /// The tool's name.
    std::string_view tool;
    /// The call's "tool" span. The body runs inside it: it is entered at
    /// every resumption, so the body's events, and those of the operations it
    /// awaits, carry it whatever thread they run on.
    base::log::Span span;
};

}  // namespace pellox::tools
