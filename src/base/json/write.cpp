// The JSON writers and the texts shared with the reader.

#include <charconv>
#include <iterator>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json/describe.hpp"
#include "base/text.hpp"

namespace base::json {

namespace detail {

// The value must be finite, because the steps below look for the 'e' of scientific notation;
// Writer::write tests isfinite before it calls this. The result has either a point or an exponent,
// so it reads back as a float and not as an integer.
std::string format_float(double value) {
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    // Shortest round-trip digits, then laid out positionally for moderate
    // magnitudes and with an exponent otherwise.
    char buffer[64];
    // With no precision given, to_chars writes the fewest digits that read back as the same
    // double: 1234.5 gives "1.2345e+03".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    // A single digit, as in "5e+00", has no point and puts the 'e' at index 1; otherwise the
    // further digits start at index 2.
    if (e > 1) {
        digits += text.substr(2, e - 2);
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // from_chars accepts a minus sign but no plus, so the plus has to go first.
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    // For 1234.5 the digits are "12345" and the exponent is 3, so kk is 4 and k is -1: the second
    // branch puts the point after four digits.
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    const int k = kk - length;    // power of ten of the last digit
    // A whole number: 1500 has digits "15", kk 4 and k 2, which gives "1500.0". The limit lets
    // 1e15 through with kk 16, while 1e16 goes to the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00012 has digits "12" and kk -3, so three zeros follow the point. The smallest power
        // of ten laid out this way is 0.00001; 0.000001 becomes "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string quote_for_message(std::string_view whole) {
    // An error names a long value by its start and its length rather than
    // carrying a copy of it: the value may be most of a large message.
    const std::string_view text = whole.substr(0, base::text::utf8_prefix_length(whole, 256));
    std::string out = base::text::debug_quote(text);
    // The count is of bytes of the original value, not of its quoted form.
    if (text.size() < whole.size()) out += base::text::cut_mark(whole.size() - text.size());
    return out;
}

Raw write_record(const void* record, const RecordSpec& spec) {
    Raw out = Raw::object();
    for (const FieldSpec& f : spec.fields) {
        if (f.write != WriteRule::not_written) {
            f.write_fn(record, f, out);
        }
    }
    return out;
}

Raw write_record_every_key(const void* record, const RecordSpec& spec) {
    Raw out = Raw::object();
    // The field is taken by copy because its write rule is changed for this one call; the shared
    // table stays as it is. The two rules that leave a key out are replaced by the ones that write
    // it.
    for (FieldSpec f : spec.fields) {
        if (f.write == WriteRule::not_written) {
            continue;
        }
        if (f.write == WriteRule::omitted_when_empty) {
            f.write = WriteRule::always;
        } else if (f.write == WriteRule::omitted_when_absent) {
            f.write = WriteRule::null_when_absent;
        }
        f.write_fn(record, f, out);
    }
    return out;
}

// Goes to the underlying vector directly, as operator[] on this object type searches all members
// first. A key added twice would appear twice in the output.
void append_member(Raw& object, std::string_view key, Raw value) {
    // Keys of a field table are unique, so no search for an earlier one.
    auto& items = static_cast<Raw::object_t::Container&>(object.get_ref<Raw::object_t&>());
    items.emplace_back(std::string(key), std::move(value));
}

}  // namespace detail

namespace {

void write_string(std::string& out, std::string_view raw) {
    // Declared outside the branch because raw may point into it until the string is written.
    std::string repaired;
    if (!base::text::is_valid_utf8(raw)) {
        repaired = base::text::from_utf8_lossy(raw);
        raw = repaired;
    }
    out += '"';
    base::text::append_escaped(out, raw, base::text::Escapes::json);
    out += '"';
}

// Appends one value tree to a single string. Depth is the nesting level of the value being written
// and affects only the indentation; take() moves the text out, so a writer serves for one result.
class Writer {
public:
    explicit Writer(bool pretty) : pretty_(pretty) {}

    void write(const Raw& value, std::size_t depth) {
        switch (value.type()) {
            case Raw::value_t::binary:
                // A binary value can carry the text of a number, which is written as it stands;
                // other binary values have no JSON form and become null.
                if (const auto text = as_number_text(value)) {
                    out_ += *text;
                    return;
                }
                out_ += "null";
                return;
            case Raw::value_t::null:
            case Raw::value_t::discarded:
                out_ += "null";
                return;
            case Raw::value_t::boolean:
                out_ += value.get<bool>() ? "true" : "false";
                return;
            case Raw::value_t::number_integer:
                out_ += std::to_string(value.get<std::int64_t>());
                return;
            case Raw::value_t::number_unsigned:
                out_ += std::to_string(value.get<std::uint64_t>());
                return;
            case Raw::value_t::number_float: {
                const double f = value.get<double>();
                // JSON has no spelling for NaN or the infinities.
                out_ += std::isfinite(f) ? detail::format_float(f) : "null";
                return;
            }
            case Raw::value_t::string:
                write_string(out_, value.get_ref<const std::string&>());
                return;
            case Raw::value_t::array: {
                // Without this case the pretty form would put a line break between the two
                // brackets.
                if (value.empty()) {
                    out_ += "[]";
                    return;
                }
                out_ += '[';
                bool first = true;
                for (const Raw& item : value) {
                    separate(first, depth + 1);
                    write(item, depth + 1);
                }
                close(depth, ']');
                return;
            }
            case Raw::value_t::object: {
                if (value.empty()) {
                    out_ += "{}";
                    return;
                }
                out_ += '{';
                bool first = true;
                for (const auto& item : value.get_ref<const Raw::object_t&>()) {
                    separate(first, depth + 1);
                    write_string(out_, item.first);
                    out_ += pretty_ ? ": " : ":";
                    write(item.second, depth + 1);
                }
                close(depth, '}');
                return;
            }
        }
    }

    std::string take() { return std::move(out_); }

private:
    // Called before each element with the element's own depth, one more than its container's: it
    // writes the comma owed to the previous element, then the new line and two spaces per level.
    void separate(bool& first, std::size_t depth) {
        if (!first) {
            out_ += ',';
        }
        first = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(depth * 2, ' ');
        }
    }

    void close(std::size_t depth, char bracket) {
        if (pretty_) {
            out_ += '\n';
            out_.append(depth * 2, ' ');
        }
        out_ += bracket;
    }

    bool pretty_;
    std::string out_;
};

}  // namespace

std::string write_pretty(const Raw& value) {
    Writer writer(true);
    writer.write(value, 0);
    return writer.take();
}

// Each element as the writer writes an array's, at depth 1: on a line of its
// own after a comma, two spaces in.
void detail::PrettyList::add(const Raw& element) {
    if (!empty_) out_ += ',';
    empty_ = false;
    out_ += "\n  ";
    // The element is turned into text at once, so the list holds no Raw values. Depth 1 puts the
    // members of a nested object four spaces in.
    Writer writer(true);
    writer.write(element, 1);
    out_ += writer.take();
}

std::string detail::PrettyList::finish() {
    if (empty_) return "[]";
    out_ += "\n]";
    // out_ is a member, so it is moved only when told to; the list is spent afterwards.
    return std::move(out_);
}

std::string write_compact(const Raw& value) {
    Writer writer(false);
    writer.write(value, 0);
    return writer.take();
}

}  // namespace base::json
