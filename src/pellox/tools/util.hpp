#pragma once
// Helpers every tool uses: the argument summary builder for the logs, and
// the result text (pretty-printed JSON).

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace pellox::tools::util {

/// "key=value" items joined by single spaces, values as given (no quotes).
class Summary {
public:
    Summary add(std::string_view key, std::string_view value) &&;
    Summary add(std::string_view key, std::uint32_t value) &&;
    /// Nothing when the value is absent.
    Summary opt(std::string_view key, const std::optional<std::string>& value) &&;
    Summary opt(std::string_view key, const std::optional<std::uint32_t>& value) &&;
    /// The number of items of a list, when the list was given.
    Summary count(std::string_view key, const std::optional<std::vector<std::string>>& list) &&;
    /// "true" or "false".
    Summary flag(std::string_view key, bool value) &&;
    std::string finish() &&;

private:
    std::vector<std::string> items_;
};

/// An argument record with its one-line summary (log_args.cpp).
template <class T>
concept LogArgs = requires(const T& args) {
    { log_summary(args) } -> std::same_as<std::string>;
};

/// The result text of a tool: two-space indented JSON. A value that cannot
/// be written is an internal error.
std::string json(const base::json::Raw& value);

template <class T>
    requires(!std::same_as<T, base::json::Raw>)
std::string json(const T& value) {
    return json(base::json::to_value(value));
}

}  // namespace pellox::tools::util
