#pragma once
// Helpers for record tests: the reader's error text, and compact JSON of a record.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace record_test {

/// The error text of reading `text` as T, or "no error".
template <class T>
std::string read_error(std::string_view text) {
    try {
        (void)base::json::read_text<T>(text);
    } catch (const base::json::ReadError& e) {
        return e.what();
    }
    return "no error";
}

/// The same for a parsed value.
template <class T>
std::string read_value_error(const base::json::Raw& value) {
    try {
        (void)base::json::read_value<T>(value);
    } catch (const base::json::ReadError& e) {
        return e.what();
    }
    return "no error";
}

template <class T>
std::string compact(const T& value) {
    return base::json::write_compact(base::json::to_value(value));
}

/// Reads `text` as T and writes it back compactly.
template <class T>
std::string round(std::string_view text) {
    return compact(base::json::read_text<T>(text));
}

}  // namespace record_test
