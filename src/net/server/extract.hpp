#pragma once
// Readers of request bodies and query strings. Each refuses what it cannot
// read with a Rejection carrying the status and plain text that the client
// gets; a handler that calls them first therefore never runs on bad input.

#include "net/server/body_parse.hpp"
#include "net/server/http.hpp"

#include "base/json.hpp"

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace net::server {

/// One field a reader looks for; pairs of any other name are ignored.
struct FieldRule {
    std::string_view name;
    bool required = true;
};

/// The fields a reader found, by name.
class FormData {
public:
    /// The field's value; absent only for an optional field not given.
    std::optional<std::string_view> get(std::string_view name) const;
    /// A required field's value.
    const std::string& at(std::string_view name) const;
    /// A field's value moved out, for a reader that keeps it: empty for an
    /// optional field not given, and once taken.
    std::string take(std::string_view name);
    /// A field read as a signed 64-bit integer; a bad value is refused with
    /// 422 naming the field.
    std::int64_t integer(std::string_view name) const;

private:
    friend FormData read_pairs(std::string_view, std::span<const FieldRule>, std::string_view, const Growth&);
    std::map<std::string, std::string, std::less<>> values_;
    std::string_view prefix_;
};

/// One application/x-www-form-urlencoded pair as written, not yet decoded.
struct UrlencodedPair {
    std::string_view name;
    std::string_view value;
};

/// The pairs of an application/x-www-form-urlencoded text, in order, one at
/// a time, empty pieces skipped: a reader keeps only what it wants of them.
class UrlencodedPairs {
public:
    explicit UrlencodedPairs(std::string_view text) : rest_(text) {}
    /// The next pair; none after the last.
    std::optional<UrlencodedPair> next();

private:
    std::string_view rest_;
};

/// A name or value of such a pair decoded: "+" a space, percent escapes
/// decoded, invalid UTF-8 replaced.
std::string decode_urlencoded(std::string_view text);

/// Reads fields from urlencoded pairs: a repeated field fails with
/// "duplicate field `{}`", then the first missing required one with
/// "missing field `{}`", each after "{prefix}: ". What the fields kept hold
/// is told to `growth`.
FormData read_pairs(std::string_view text, std::span<const FieldRule> fields, std::string_view prefix,
                    const Growth& growth = {});
inline FormData read_pairs(std::string_view text, std::initializer_list<FieldRule> fields, std::string_view prefix) {
    return read_pairs(text, std::span<const FieldRule>(fields.begin(), fields.size()), prefix);
}

/// The body as a form: 415 without the form content type (thrown at once),
/// 422 for a missing or repeated field; what it keeps charged, and a large
/// one read off the I/O threads (parse_body). The fields are decoded out of
/// the body before it returns; the body is not needed after. (The router has refused a body past the route's limit
/// before any reader runs.)
boost::asio::awaitable<FormData> read_form(const Request& request, std::initializer_list<FieldRule> fields);

/// The query string: 400 for a missing or repeated field.
FormData read_query(const Request& request, std::initializer_list<FieldRule> fields);

/// Checks the JSON content type, and that the body is JSON at all (415,
/// 400), building nothing.
void check_json_body(const Request& request);
/// 422 for JSON that does not fit the target record.
[[noreturn]] void reject_json_data(const std::exception& error);

/// The body read strictly into a record; what it builds charged, and a
/// large one read off the I/O threads (parse_body).
template <class T>
boost::asio::awaitable<T> read_json(const Request& request) {
    co_return co_await parse_body(request, [&request](const Growth& growth) {
        check_json_body(request);
        try {
            return base::json::read_text<T>(request.body, growth);
        } catch (const base::json::ReadError& error) {
            reject_json_data(error);
        }
    });
}

/// The value of the cookie `name` in the first Cookie header: none when that
/// header holds anything but visible ASCII and tabs; pieces split at ";" and
/// their first "=", name and value trimmed, no unquoting.
std::optional<std::string> cookie_value(const Headers& headers, std::string_view name);

}  // namespace net::server
