#pragma once
// `qorm list` and `qorm search`: finding issues.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

enum class ListGroupBy : std::uint8_t {
    Project,  ///< "project", the default
    None,     ///< "none"
};

struct ListArgs {
    std::optional<std::string> sprint;
    std::optional<std::string> assignee;
    std::optional<std::string> issue_type;
    std::optional<std::string> query;
    std::optional<std::uint32_t> top;
    std::optional<std::uint32_t> skip;
    bool all = false;
    bool include_resolved = false;
    ListGroupBy group_by = ListGroupBy::Project;
    bool custom_fields = false;
    bool json = false;
    bool operator==(const ListArgs&) const = default;

    /// Adds the eleven arguments of `list`.
    static grammar::Command& augment_args(grammar::Command& list);
    static ListArgs from_arg_matches(const grammar::Matches& list);
};

struct SearchArgs {
    std::vector<std::string> query;  ///< the words as typed; never empty after a parse
    std::optional<std::uint32_t> top;
    bool json = false;
    bool operator==(const SearchArgs&) const = default;

    /// Adds the three arguments of `search`.
    static grammar::Command& augment_args(grammar::Command& search);
    static SearchArgs from_arg_matches(const grammar::Matches& search);
};

}  // namespace qorm::cli
