#pragma once
// Helpers every tool uses: what an argument record is to the logs, and the
// result text (pretty-printed JSON).

#include <concepts>
#include <functional>
#include <string>

#include "base/json.hpp"

namespace pellox::tools::util {

/// An argument record: its field table gives the reader, the input schema
/// and the one-line summary that the runner logs (base::json::log_summary),
/// where free texts show only as flags.
template <class T>
concept LogArgs = base::json::Record<T>;

namespace detail {
/// What `write` writes; its failure is an internal error.
std::string written(const std::function<std::string()>& write);
}  // namespace detail

/// The result text of a tool: two-space indented JSON. A value that cannot
/// be written is an internal error.
std::string json(const base::json::Raw& value);

/// The same of a record or a list of records, whose value is built one
/// element at a time (base::json::write_pretty).
template <class T>
    requires(!std::same_as<T, base::json::Raw>)
std::string json(const T& value) {
    return detail::written([&value] { return base::json::write_pretty(value); });
}

}  // namespace pellox::tools::util
