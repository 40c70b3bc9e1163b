/*
 * Holds the field tables of the user tools' arguments. `query` and `top` may be missing and are
 * then left out on writing, while `login` is required. Both tables are function-local statics,
 * built on first use and shared by later calls.
 */
#include "pellox/tools/users.hpp"

namespace pellox::tools::users {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

// The unnamed pointer only selects the overload by record type; its value is not read.
const base::json::RecordSpec& json_record(const ListUsersArgs*) {
    static const auto spec = base::json::record<ListUsersArgs>("ListUsersArgs", {
        field<&ListUsersArgs::query>("query", optional, omitted_when_absent,
                            "Query string to filter users (matches login, full name, or email).",
                            logged::value()),
        field<&ListUsersArgs::top>("top", optional, omitted_when_absent,
                            "Maximum number of users to return (default 100).",
                            logged::value()),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const GetUserArgs*) {
    static const auto spec = base::json::record<GetUserArgs>("GetUserArgs", {
        field<&GetUserArgs::login>("login", required, always,
                            "User login to look up.",
                            logged::value()),
    });
    return spec;
}

}  // namespace pellox::tools::users
