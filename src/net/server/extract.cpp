/*
 * Turns the text of urlencoded forms, query strings, JSON bodies and Cookie headers into checked
 * values. Forms and queries share one path: read_pairs walks the pairs, keeps the declared fields
 * decoded in a FormData and fails with a plain base::Error, which each caller turns into a
 * Rejection with its own status. Form parsing runs inside parse_body, whose growth callback is
 * told of the memory before most of it is taken; a query is read directly and charges nothing.
 * JSON is checked here for content type and syntax only, the record itself being built by the
 * caller.
 */
#include "net/server/extract.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace net::server {
namespace {

// FormData keeps only a view of its prefix, for the messages integer() writes later, so both
// prefixes are constants that outlive every FormData made with them.
constexpr std::string_view form_prefix = "Failed to deserialize form body";
constexpr std::string_view query_prefix = "Failed to deserialize query string";

using base::text::hex_value;

// What a kept field holds besides its name and value: its node in the map.
constexpr std::size_t kept_field_bytes = 128;

// Reads JSON for its syntax alone, building nothing: the parser's error, if any.
class SyntaxOnly final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Each value callback returns true to let the parse go on; a false would end it early with no
    // error recorded.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        // The message is copied, since the exception belongs to the parser and is only lent for
        // this call.
        error_ = error.what();
        return false;
    }
    std::optional<std::string> error_;
};

// The result of sax_parse can be ignored: parse_error is the only callback that returns false, and
// it leaves its message in error_.
std::optional<std::string> json_syntax_error(std::string_view text) {
    SyntaxOnly reader;
    nlohmann::json::sax_parse(text, &reader);
    return reader.error_;
}

// Bytes from 0x80 up are refused along with control characters, so a header holding UTF-8 text
// fails; empty text passes.
bool visible_or_tab(std::string_view text) {
    for (const unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Given "a=1&&b&c=d=e", successive calls yield a with "1", b with an empty value, and c with
// "d=e". The views point into the text the reader was constructed with, which must outlive them.
std::optional<UrlencodedPair> UrlencodedPairs::next() {
    while (!rest_.empty()) {
        const auto amp = rest_.find('&');
        const std::string_view piece = rest_.substr(0, amp);
        // The npos case needs its own branch: npos + 1 wraps to 0, so the last piece would be
        // handed out again without end.
        rest_ = amp == std::string_view::npos ? std::string_view() : rest_.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        const auto eq = piece.find('=');
        return UrlencodedPair{piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1)};
    }
    return std::nullopt;
}

// A malformed escape is no error: "100%" and "%zz" come out as written. UTF-8 is judged only after
// all escapes are decoded, because one character may be spread over several of them.
std::string decode_urlencoded(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. A "%2B" becomes a literal plus here and
            // is not turned into a space, as each written byte is looked at once.
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(c);
        }
    }
    // Valid text, as almost all is, is kept as it was decoded, not copied.
    if (base::text::is_valid_utf8(bytes)) return bytes;
    return base::text::from_utf8_lossy(bytes);
}

std::optional<std::string_view> FormData::get(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return std::string_view(found->second);
}

// Throws a base::Error rather than a Rejection when the field is absent, so asking for an optional
// field that was not given is not answered as a client's mistake; use get() for those.
const std::string& FormData::at(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        throw base::Error(fmt::format("form field {} was not declared required", name));
    }
    return found->second;
}

std::string FormData::take(std::string_view name) {
    const auto found = values_.find(name);
    if (found == values_.end()) return {};
    return std::move(found->second);
}

// Accepts a leading minus but no plus sign, spaces or trailing text, as from_chars does. A number
// below the range gets the same "too large" message as one above it.
std::int64_t FormData::integer(std::string_view name) const {
    const std::string& text = at(name);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Tested ahead of the error code, since from_chars reports empty text as an invalid argument
    // and the client would be told of an invalid digit instead.
    if (text.empty()) {
        throw Rejection(422, fmt::format("{}: {}: cannot parse integer from empty string", prefix_, name));
    }
    if (error == std::errc::result_out_of_range) {
        throw Rejection(422, fmt::format("{}: {}: number too large to fit in target type", prefix_, name));
    }
    // The end is compared too: from_chars reads "12a" as 12 without an error and stops at the
    // letter.
    if (error != std::errc() || end != text.data() + text.size()) {
        throw Rejection(422, fmt::format("{}: {}: invalid digit found in string", prefix_, name));
    }
    return value;
}

// Errors thrown here carry no prefix; read_form_fields and read_query add it. A growth callback
// may throw to refuse the memory, which abandons the fields read so far.
FormData read_pairs(std::string_view text, std::span<const FieldRule> fields, std::string_view prefix,
                    const Growth& growth) {
    FormData data;
    data.prefix_ = prefix;
    // One pair at a time, so that a form of many pairs holds no more than
    // its text: a name is decoded to be compared, a value only once kept.
    // A name written longer than a declared one could be, three bytes to
    // each of its own, is none of them and is not decoded at all.
    std::size_t longest = 0;
    for (const auto& field : fields) longest = std::max(longest, field.name.size());
    UrlencodedPairs pairs(text);
    while (const auto pair = pairs.next()) {
        // With "title" as the longest declared name the limit is 15 bytes, just enough for all
        // five letters written as percent escapes.
        if (pair->name.size() > 3 * longest) {
            continue;
        }
        std::string name = decode_urlencoded(pair->name);
        const bool wanted =
            std::any_of(fields.begin(), fields.end(), [&](const FieldRule& field) { return field.name == name; });
        if (!wanted) {
            continue;
        }
        // Only declared names get this far, so undeclared ones may repeat freely. The repeat is
        // refused before its value is charged or decoded.
        if (data.values_.contains(name)) {
            throw base::Error(fmt::format("duplicate field `{}`", name));
        }
        // Charged before it is decoded, by its written size, which a decoded
        // value of valid text never passes; one that grew in its lossy
        // decoding is charged the rest after.
        const std::size_t charged = kept_field_bytes + name.size() + pair->value.size();
        if (growth) growth(charged);
        std::string value = decode_urlencoded(pair->value);
        if (growth && kept_field_bytes + name.size() + value.size() > charged) {
            growth(kept_field_bytes + name.size() + value.size() - charged);
        }
        data.values_.emplace(std::move(name), std::move(value));
    }
    // Runs once all pairs are read, so a repeated field is reported ahead of a missing one, and
    // missing ones in the order of the rules.
    for (const auto& field : fields) {
        if (field.required && !data.values_.contains(field.name)) {
            throw base::Error(fmt::format("missing field `{}`", field.name));
        }
    }
    return data;
}

namespace {

// The rules are taken by value so that they live in the coroutine's frame; the lambda may refer to
// them because the frame waits for parse_body to finish. The request is only referred to and must
// outlive the awaitable.
boost::asio::awaitable<FormData> read_form_fields(const Request& request, std::vector<FieldRule> fields) {
    co_return co_await parse_body(request, [&request, &fields](const Growth& growth) {
        // Rejection is caught first so that a refusal from growth keeps its own status; the
        // handler after it would turn it into a 422.
        try {
            return read_pairs(request.body, fields, form_prefix, growth);
        } catch (const Rejection&) {
            throw;  // no room for what it keeps
        } catch (const base::Error& error) {
            throw Rejection(422, fmt::format("{}: {}", form_prefix, error.what()));
        }
    });
}

}  // namespace

boost::asio::awaitable<FormData> read_form(const Request& request, std::initializer_list<FieldRule> fields) {
    const auto type = request.headers.first("Content-Type");
    // Only the start of the value is compared, which lets parameters such as a charset follow.
    if (!type || !visible_or_tab(*type) || !type->starts_with("application/x-www-form-urlencoded")) {
        throw Rejection(415, "Form requests must have `Content-Type: application/x-www-form-urlencoded`");
    }
    // A coroutine would keep the list, whose items go with the caller's statement.
    return read_form_fields(request, std::vector<FieldRule>(fields));
}

FormData read_query(const Request& request, std::initializer_list<FieldRule> fields) {
    try {
        // An absent query is read as an empty one, so a required field is then reported missing.
        // The result owns decoded copies and holds no view of the query text.
        return read_pairs(request.query.value_or(""), fields, query_prefix);
    } catch (const base::Error& error) {
        throw Rejection(400, fmt::format("{}: {}", query_prefix, error.what()));
    }
}

void check_json_body(const Request& request) {
    const auto type = request.headers.first("Content-Type");
    bool json = false;
    if (type && visible_or_tab(*type)) {
        // "Application/Problem+JSON; charset=utf-8" is reduced to "application/problem+json",
        // which the "+json" suffix then admits.
        const std::string essence = base::text::ascii_lower(base::text::trim(type->substr(0, type->find(';'))));
        json = essence == "application/json" || (essence.starts_with("application/") && essence.ends_with("+json"));
    }
    if (!json) {
        throw Rejection(415, "Expected request with `Content-Type: application/json`");
    }
    if (const auto error = json_syntax_error(request.body)) {
        throw Rejection(400, fmt::format("Failed to parse the request body as JSON: {}", *error));
    }
}

void reject_json_data(const std::exception& error) {
    throw Rejection(422, fmt::format("Failed to deserialize the JSON body into the target type: {}", error.what()));
}

// The first piece with the name wins, and the name's case counts. In "a=1; b=x=y" the cookie b is
// "x=y"; a piece without "=" is passed over.
std::optional<std::string> cookie_value(const Headers& headers, std::string_view name) {
    const auto header = headers.first("Cookie");
    if (!header || !visible_or_tab(*header)) {
        return std::nullopt;
    }
    std::string_view rest = *header;
    while (true) {
        const auto semi = rest.find(';');
        const std::string_view piece = rest.substr(0, semi);
        const auto eq = piece.find('=');
        if (eq != std::string_view::npos && base::text::trim(piece.substr(0, eq)) == name) {
            return std::string(base::text::trim(piece.substr(eq + 1)));
        }
        // Tested after the piece is compared, so that the last one, which no semicolon ends, is
        // still looked at.
        if (semi == std::string_view::npos) {
            return std::nullopt;
        }
        rest = rest.substr(semi + 1);
    }
}

}  // namespace net::server
