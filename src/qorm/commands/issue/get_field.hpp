#pragma once
// `qorm issue get-field`: the value of one custom field, found by its exact name.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "lundra/config.hpp"
#include "qorm/cli/issue/issue.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::issue::get_field {

boost::asio::awaitable<void> run(const Context& ctx, const lundra::Config& config, cli::IssueGetFieldArgs args);

/// The `$type` of an object value when it is a string; "" otherwise.
std::string value_type(const base::json::Raw& value);

}  // namespace qorm::commands::issue::get_field
