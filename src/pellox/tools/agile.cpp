// The bodies of the agile-board and sprint tools.

#include "pellox/tools/agile.hpp"

#include "pellox/tools/util.hpp"
#include "quarnet/api/boards.hpp"
#include "quarnet/api/commands.hpp"

namespace pellox::tools::agile {

// The tool takes no arguments, so the record is left unnamed; only the call's client decides which
// boards come back.
boost::asio::awaitable<std::string> list_boards(const CallContext& call, NoArgs /*args*/) {
    co_return util::json(co_await quarnet::api::list_boards(call.client));
}

boost::asio::awaitable<std::string> list_sprints(const CallContext& call, ListSprintsArgs args) {
    co_return util::json(co_await quarnet::api::list_sprints(call.client, std::move(args.board_name)));
}

boost::asio::awaitable<std::string> set_issue_sprint(const CallContext& call, SetSprintArgs args) {
    // The API takes a list of issues, so the single ID goes in as a list of one. It is copied, not
    // moved, because the answer below repeats it.
    std::vector<std::string> ids{args.issue_id};
    co_await quarnet::api::set_issues_sprint(call.client, std::move(ids), args.board_name, args.sprint_name);
    // Reached only when the call above has not thrown, so `ok` is never false: a failure leaves as
    // an exception instead of an answer.
    base::json::Raw out = base::json::Raw::object();
    out["ok"] = true;
    out["issue_id"] = args.issue_id;
    out["board"] = args.board_name;
    out["sprint"] = args.sprint_name;
    co_return util::json(out);
}

}  // namespace pellox::tools::agile
