#pragma once
// Updates of one custom field of one issue, and the discovery of a field's
// type from its project's settings.
//
// Each update POSTs a guessed custom-field type first. Only a 400 answer
// makes it look the field's type up; when that gives a different type the
// update is sent once more with it. An update therefore costs one POST in
// the common case and never more than two.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "quarnet/client.hpp"

namespace quarnet::api {

/// Builds the whole update body with the given type in the entry's `$type`;
/// called once per attempt.
using UpdateBodyBuilder = std::function<base::json::Raw(std::string_view type)>;

/// Sets the field "State" to the named state.
boost::asio::awaitable<void> update_state(const client::Client& client, std::string issue_id, std::string state);

/// Sets a single-value field to the named value.
boost::asio::awaitable<void> update_enum_field(const client::Client& client, std::string issue_id,
                                               std::string field, std::string value);

/// Sets the field "Estimation" to `minutes` ("{}m").
boost::asio::awaitable<void> update_estimation(const client::Client& client, std::string issue_id,
                                               std::uint32_t minutes);

/// Sets a date field to 00:00 UTC of a "YYYY-MM-DD" day; another text fails
/// with ApiError::invalid before anything is sent.
boost::asio::awaitable<void> set_date_field(const client::Client& client, std::string issue_id, std::string field,
                                            std::string date);

/// POSTs `build(guessed_type)` to `path`; after a 400 answer, and only then,
/// discovers the field's type and, when it differs from the guess, POSTs
/// `build(discovered)` once, whose outcome is the result. Otherwise the
/// first failure is the result.
boost::asio::awaitable<void> post_with_type_retry(const client::Client& client, std::string path,
                                                  std::string issue_id, std::string field,
                                                  std::string guessed_type, UpdateBodyBuilder build);

/// The issue-side type of `field` in the project named by the issue id's
/// prefix ("StateProjectCustomField" gives "StateIssueCustomField"). Never
/// fails: anything that goes wrong gives none.
boost::asio::awaitable<std::optional<std::string>> discover_issue_field_type(const client::Client& client,
                                                                            std::string issue_id,
                                                                            std::string field);

}  // namespace quarnet::api
