// The strict JSON reader: one pass from the text into the target, with the
// tracker-facing error texts and positions; and the same field rules over a
// parsed value.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json/describe.hpp"
#include "base/text.hpp"

namespace base::json {

// For failures with no place in a text, as when a parsed value is read. The base is initialised
// before message_, so message is still whole when handed to it and is moved from only afterwards.
ReadError::ReadError(std::string message) : base::Error(message), message_(std::move(message)) {}

// The text handed to the base ends with the position, while message_ keeps the message without it,
// so a caller can use either form and read line_ and column_ separately.
ReadError::ReadError(std::string message, std::size_t line, std::size_t column)
    : base::Error(fmt::format("{} at line {} column {}", message, line, column)),
      message_(std::move(message)),
      line_(line),
      column_(column) {}

namespace {

// Which end-of-text message is raised depends on what could have come next. In a list, `[1` stops
// where a comma or bracket may follow and gives the list text, while `[1,` stops where an element
// is due and gives the value text.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

// Nesting deeper than this many arrays and objects is refused.
constexpr int kDepthLimit = 128;

// Objects this large get a hash index for their repeated-key check.
constexpr std::size_t kIndexedObject = 16;

// What the heap takes for a block of `bytes`: its header, rounded up to 16.
constexpr std::size_t heap_block(std::size_t bytes) { return std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15}); }
// A string's own buffer, past what it holds in place.
constexpr std::size_t string_buffer(std::size_t size) { return size > 15 ? heap_block(size + 1) : 0; }
// A value's slot in its container: room for it as the container doubles,
// and the old slots beside the new while it moves.
constexpr std::size_t kValueSlot = 3 * sizeof(Raw);
constexpr std::size_t kMemberSlot = 3 * sizeof(Raw::object_t::value_type);
// An object's entry in its repeated-key index: the node with its key, and its bucket.
constexpr std::size_t kIndexEntry = heap_block(sizeof(std::string) + 3 * sizeof(std::size_t)) + 2 * sizeof(void*);

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

// Takes an int so that the -1 which peek returns at the end of the text can be passed straight in
// and is simply no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Whether a number's text that no double holds is beyond it above, rather
// than so small that its nearest double is zero: from where its first
// significant digit stands (its digits before the point, or its zeros after
// it) and its exponent.
bool beyond_double_above(std::string_view lexeme) {
    // Expects a lexeme whose form parse_number has already checked: the front, the digits after an
    // exponent mark and the whole part are read without testing for emptiness.
    if (lexeme.front() == '-') lexeme.remove_prefix(1);
    const auto e = lexeme.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = lexeme.substr(e + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        // Past any text's length, the exponent alone decides.
        constexpr std::int64_t most = std::int64_t{1} << 40;
        // The cap is applied after each digit, so exponent * 10 stays near 2^43 and cannot
        // overflow however many digits the exponent has.
        for (const char d : digits) exponent = std::min(most, exponent * 10 + (d - '0'));
        if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = lexeme.substr(0, e);
    const auto point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    // A whole part other than "0" starts with a significant digit, as parse_number refuses leading
    // zeros. So "12e400" gives 2 + 400 > 0 and lies above, while "1e-400" gives 1 - 400 and counts
    // as zero.
    if (whole != "0") return static_cast<std::int64_t>(whole.size()) + exponent > 0;
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const auto first = fraction.find_first_not_of('0');
    // Zeros after the point lower the magnitude by one place each. "0.001e400" has two of them,
    // and 400 - 2 > 0 puts it above; "0.001e-400" gives -402 and counts as zero. A fraction of
    // zeros alone has no significant digit and is never above.
    return first != std::string_view::npos && exponent - static_cast<std::int64_t>(first) > 0;
}

// The result of parse_number. kind says which one of the other fields holds the value; the rest
// keep their zero defaults. A text number is a view into the input and must be turned into a Raw
// or a message while that input is still alive.
struct Number {
    enum class Kind {
        unsigned_int,
        signed_int,
        floating,
        /// Kept as written: an integer or a fraction that no native type holds.
        text,
    } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    std::string_view text;
};

// The subtype that marks a binary Raw as a number kept as its text.
constexpr std::uint64_t kNumberTextSubtype = 0x4e;  // 'N'

// A number's text is an integer when it has neither a decimal point nor an exponent.
bool is_integer_text(std::string_view text) { return text.find_first_of(".eE") == std::string_view::npos; }

std::string describe_number_text(std::string_view text) {
    if (is_integer_text(text)) {
        return fmt::format("integer `{}`", text);
    }
    return fmt::format("floating point `{}`", text);
}

std::string describe(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_int:
            return fmt::format("integer `{}`", n.u);
        case Number::Kind::signed_int:
            return fmt::format("integer `{}`", n.i);
        case Number::Kind::text:
            return describe_number_text(n.text);
        case Number::Kind::floating:
            break;
    }
    return fmt::format("floating point `{}`", detail::format_float(n.f));
}

// A number kept as text is copied into the Raw by number_text, so the result no longer depends on
// the input that the view in n points to.
Raw to_raw(const Number& n) {
    switch (n.kind) {
        case Number::Kind::unsigned_int:
            return Raw(n.u);
        case Number::Kind::signed_int:
            return Raw(n.i);
        case Number::Kind::text:
            return number_text(n.text);
        case Number::Kind::floating:
            break;
    }
    return Raw(n.f);
}

// Builds an object whose keys are unique, a repeated key keeping its first
// place and taking the later value. Appends straight to the underlying
// vector: the ordered map's own insert searches linearly.
// The members are gathered apart and moved into the object once all are
// read: an object's own slots hold a const key, so that as they grow their
// vector copies every value read so far, however large, rather than move it.
class ObjectBuilder {
public:
    // A repeated key overwrites the value in place and never moves a member, so the positions held
    // by index_ stay right: {"a":1,"b":2,"a":3} ends as a=3, b=2. Both ways of searching must
    // agree on this.
    void add(std::string key, Raw value) {
        auto& items = items_;
        if (items.size() < kIndexedObject) {
            for (auto& item : items) {
                if (item.first == key) {
                    item.second = std::move(value);
                    return;
                }
            }
        } else {
            // Reached first when sixteen members are already held. The index is then filled from
            // all of them at once, and from here on each appended key must also enter it, or a
            // later repeat would be taken for a new member.
            if (index_.empty()) {
                for (std::size_t n = 0; n < items.size(); ++n) {
                    index_.emplace(items[n].first, n);
                }
            }
            if (auto hit = index_.find(key); hit != index_.end()) {
                items[hit->second].second = std::move(value);
                return;
            }
            // The key is copied into the index before the append below moves it away; items.size()
            // is the position it is about to take.
            index_.emplace(key, items.size());
        }
        items.emplace_back(std::move(key), std::move(value));
    }

    // Hands over the finished object. Only items_ is cleared, index_ keeps its entries, so one
    // builder serves one object, as parse_any uses it.
    Raw take() {
        Raw object = Raw::object();
        auto& slots = static_cast<Raw::object_t::Container&>(object.get_ref<Raw::object_t&>());
        // Reserving the exact count means the object's slots never grow while they are filled,
        // which would copy every value already placed there.
        slots.reserve(items_.size());
        for (auto& [key, value] : items_) slots.emplace_back(std::move(key), std::move(value));
        items_.clear();
        return object;
    }

private:
    std::vector<std::pair<std::string, Raw>> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

// ---------------------------------------------------------------------------
// JSON text

class TextSource final : public Source {
public:
    /// `as_written`: numbers follow read_message's rule instead of the
    /// tracker-facing one (where -0 and integers beyond 64 bits are floating
    /// point and a fraction beyond a double is an error).
    explicit TextSource(std::string_view text, bool as_written = false, const Growth* growth = nullptr)
        : in_(text), as_written_(as_written), growth_(growth != nullptr && *growth ? growth : nullptr) {}

    // Must be called once the whole value has been read. It refuses anything but whitespace after
    // the value, and then tells the growth callback the remainder that was too small to be told by
    // built.
    void finish() {
        if (peek_ws() >= 0) {
            peek_error("trailing characters");
        }
        if (growth_ != nullptr && untold_ != 0) (*growth_)(std::exchange(untold_, 0));
    }

    // Consumes the value only when it starts like null; any other value stays unread for the next
    // call, apart from the whitespace before it. A word that starts with n but is not null is an
    // error, not a false.
    bool take_null() override {
        if (peek_ws() != 'n') {
            return false;
        }
        ++i_;
        parse_ident("ull");
        return true;
    }

    std::string read_string() override {
        const int c = peek_ws();
        if (c < 0) {
            peek_error(kEofValue);
        }
        if (c != '"') {
            invalid_type("a string");
        }
        ++i_;
        // Charged before it is taken.
        const std::string_view read = parse_str();
        // Announces the copy's size, and what scratch_ grew by while the escapes were decoded, so
        // the callback hears of the bytes before the string below is allocated.
        built(sizeof(std::string) + string_buffer(read.size()) + scratch_grown());
        return std::string(read);
    }

    // The number at the reading point; anything else is the wrong type for `expected`.
    Number read_number(const char* expected) {
        const int c = peek_ws();
        if (c < 0) {
            peek_error(kEofValue);
        }
        // The sign is consumed here because parse_number starts at the first digit and steps back
        // one byte to include the sign in the number's text.
        if (c == '-') {
            ++i_;
            return parse_number(false);
        }
        if (!is_digit(c)) {
            invalid_type(expected);
        }
        return parse_number(true);
    }

    // Only numbers written without point or exponent can succeed. 9223372036854775808 is an
    // integer out of range and fails as an invalid value, while 1e3 or 1.0 is floating point and
    // fails as an invalid type. So do -0 and integers beyond 64 bits, which parse_number turns
    // into floating point in this mode.
    std::int64_t read_int() override {
        const Number n = read_number("i64");
        switch (n.kind) {
            case Number::Kind::unsigned_int:
                if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    error(fmt::format("invalid value: integer `{}`, expected i64", n.u));
                }
                return static_cast<std::int64_t>(n.u);
            case Number::Kind::signed_int:
                return n.i;
            // Kept as written only by read_message, which reads no field.
            case Number::Kind::text:
            case Number::Kind::floating:
                break;
        }
        error(invalid_type_text(describe(n), "i64"));
    }

    std::uint32_t read_u32() override {
        const Number n = read_number("u32");
        switch (n.kind) {
            case Number::Kind::unsigned_int:
                if (n.u > std::numeric_limits<std::uint32_t>::max()) {
                    error(fmt::format("invalid value: {}, expected u32", describe(n)));
                }
                return static_cast<std::uint32_t>(n.u);
            case Number::Kind::signed_int:
                // parse_number gives signed_int only for numbers below zero, so no such value can
                // fit and there is no range to test.
                error(fmt::format("invalid value: {}, expected u32", describe(n)));
            // Kept as written only by read_message, which reads no field.
            case Number::Kind::text:
            case Number::Kind::floating:
                break;
        }
        error(invalid_type_text(describe(n), "u32"));
    }

    bool read_bool() override {
        const int c = peek_ws();
        if (c < 0) {
            peek_error(kEofValue);
        }
        if (c == 't') {
            ++i_;
            parse_ident("rue");
            return true;
        }
        if (c == 'f') {
            ++i_;
            parse_ident("alse");
            return false;
        }
        invalid_type("a boolean");
    }

    Raw read_raw() override { return parse_any(); }

    void skip_value() override;

    // Returns true for an object, to be read by next_key, and false for an array, to be read by
    // next_element. The bracket is consumed and a level opened either way, so the caller must end
    // with the matching end_object or end_array.
    bool begin_record(std::string_view expecting) override {
        const int c = peek_ws();
        if (c < 0) {
            peek_error(kEofValue);
        }
        if (c != '{' && c != '[') {
            invalid_type(expecting);
        }
        open_container();
        return c == '{';
    }

    void begin_list() override {
        const int c = peek_ws();
        if (c < 0) {
            peek_error(kEofValue);
        }
        if (c != '[') {
            invalid_type("a sequence");
        }
        open_container();
    }

    // Gives the next key, or nothing at the closing brace, which is left in place for end_object
    // or fail_at_close. The view may point into scratch_, so it must be compared or copied before
    // the value is read, since the next string overwrites it.
    std::optional<std::string_view> next_key() override {
        int c = peek_ws();
        if (c == '}') {
            return std::nullopt;
        }
        // A comma counts as a separator only after a first member. In `{,` it falls through to the
        // first-member case below and is then refused because a key must be a string.
        if (c == ',' && !first_.back()) {
            ++i_;
            c = peek_ws();
        } else if (c < 0) {
            peek_error(kEofObject);
        } else if (first_.back()) {
            first_.back() = false;
        } else {
            peek_error("expected `,` or `}`");
        }
        if (c == '"') {
            ++i_;
            return parse_str();
        }
        if (c == '}') {
            peek_error("trailing comma");
        }
        if (c < 0) {
            peek_error(kEofValue);
        }
        peek_error("key must be a string");
    }

    void enter_value() override {
        const int c = peek_ws();
        if (c == ':') {
            ++i_;
            return;
        }
        if (c < 0) {
            peek_error(kEofObject);
        }
        peek_error("expected `:`");
    }

    // Leaves the reading point at the next element, or at the closing bracket when it returns
    // false. As the bracket is not consumed, asking again gives false again, which read_record
    // relies on when several trailing fields are absent.
    bool next_element() override {
        int c = peek_ws();
        if (c == ']') {
            return false;
        }
        if (c == ',' && !first_.back()) {
            ++i_;
            c = peek_ws();
        } else if (c < 0) {
            peek_error(kEofList);
        } else if (first_.back()) {
            // Only the absence of an earlier element is noted here; the byte itself is not judged.
            // `[,1]` therefore passes this call and fails in whichever reader takes the element.
            first_.back() = false;
        } else {
            peek_error("expected `,` or `]`");
        }
        if (c == ']') {
            peek_error("trailing comma");
        }
        if (c < 0) {
            peek_error(kEofValue);
        }
        return true;
    }

    // Closes the level opened by begin_record or parse_any. After next_key has returned nothing
    // the brace is the next byte; the other cases serve a caller that stops before the last
    // member.
    void end_object() override {
        const int c = peek_ws();
        if (c == '}') {
            ++i_;
            close_container();
            return;
        }
        if (c == ',') {
            peek_error("trailing comma");
        }
        if (c < 0) {
            peek_error(kEofObject);
        }
        peek_error("trailing characters");
    }

    void end_array() override {
        int c = peek_ws();
        if (c == ']') {
            ++i_;
            close_container();
            return;
        }
        // Met when a record is read from an array with more elements than it has fields. With two
        // fields, `[1,2,3]` fails at the 3 as trailing characters, and `[1,2,]` at the bracket as
        // a trailing comma.
        if (c == ',') {
            ++i_;
            c = peek_ws();
            peek_error(c == ']' ? "trailing comma" : "trailing characters");
        }
        if (c < 0) {
            peek_error(kEofList);
        }
        peek_error("trailing characters");
    }

    // Steps over the closing bracket if it is next, so that a missing field is reported at the end
    // of its container. For a repeated key the next byte is usually the colon, nothing is
    // consumed, and the position stays just after the key.
    [[noreturn]] void fail_at_close(char closer, const std::string& message) override {
        if (peek_ws() == closer) {
            ++i_;
        }
        error(message);
    }

private:
    // The cast to unsigned char keeps bytes from 0x80 up positive, so that -1 means the end of the
    // text and nothing else.
    int peek() const { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_]) : -1; }

    // Moves the reading point past whitespace for good, so the peek and ++i_ that follow act on
    // the byte returned here. Only the four JSON whitespace characters are skipped.
    int peek_ws() {
        while (i_ < in_.size()) {
            const char c = in_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
                return static_cast<unsigned char>(c);
            }
            ++i_;
        }
        return -1;
    }

    // Consumes and returns the next byte; at the end returns 0 without moving.
    int next_or_null() { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_++]) : 0; }

    // index is the number of bytes up to and including the one to blame, which makes the column
    // count from 1, in bytes and not characters. When that byte is a newline, the position is
    // column 0 of the line after it. Lines are counted only here, so a text that reads without
    // error pays nothing for them.
    [[noreturn]] void fail_at(std::size_t index, std::string_view message) const {
        const std::string_view head = in_.substr(0, index);
        const std::size_t newline = head.rfind('\n');
        const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
        const auto line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.begin() + line_start, '\n'));
        throw ReadError(std::string(message), line, index - line_start);
    }

    // Errors after the offending byte was consumed, and at the byte not yet consumed.
    [[noreturn]] void error(std::string_view message) const { fail_at(i_, message); }
    // Adds the byte that was looked at but not consumed. For `[1,]` the reading point is 3 at the
    // bracket, so the error stands at column 4. At the end of the text there is no such byte, and
    // the minimum keeps the index within the input.
    [[noreturn]] void peek_error(std::string_view message) const { fail_at(std::min(in_.size(), i_ + 1), message); }

    void open_container() {
        // The counter starts at kDepthLimit and fails on reaching zero, so 127 containers can be
        // open at once and the 128th is refused. This also bounds the recursion of parse_any. The
        // bracket is not yet consumed, which is why the error is raised at the byte ahead.
        if (--depth_left_ == 0) {
            peek_error("recursion limit exceeded");
        }
        ++i_;
        first_.push_back(true);
    }

    // Undoes open_container: both the depth and the first-element flag must be given back, or the
    // enclosing container would go on with the flag of the one just closed.
    void close_container() {
        ++depth_left_;
        first_.pop_back();
    }

    // Checks the rest of a word whose first letter has been consumed. Each byte is consumed before
    // it is compared, so the error stands on the wrong byte. What follows the word is not looked
    // at: `nullx` passes here and fails at the next structural check.
    void parse_ident(std::string_view rest) {
        for (const char expected : rest) {
            if (i_ >= in_.size()) {
                error(kEofValue);
            }
            if (in_[i_++] != expected) {
                error("expected ident");
            }
        }
    }

    // The value found where another type was expected: consumes a scalar,
    // leaves a container, and fails naming both.
    [[noreturn]] void invalid_type(std::string_view expected) {
        // The reading point must already be at the value's first byte. Scalars are read in full,
        // so a malformed one fails with its own syntax error before a type mismatch can be
        // reported, and the position is otherwise the end of the scalar.
        std::string found;
        switch (peek()) {
            case 'n':
                ++i_;
                parse_ident("ull");
                found = "null";
                break;
            case 't':
                ++i_;
                parse_ident("rue");
                found = "boolean `true`";
                break;
            case 'f':
                ++i_;
                parse_ident("alse");
                found = "boolean `false`";
                break;
            case '-':
                ++i_;
                found = describe(parse_number(false));
                break;
            case '"':
                ++i_;
                found = "string " + detail::quote_for_message(parse_str());
                break;
            case '[':
                found = "sequence";
                break;
            case '{':
                found = "map";
                break;
            default:
                if (!is_digit(peek())) {
                    peek_error("expected value");
                }
                found = describe(parse_number(true));
                break;
        }
        error(invalid_type_text(found, expected));
    }

    // A number whose sign has been consumed; at its first digit.
    Number parse_number(bool positive) {
        // Begins the number's text at its sign when there is one, so that conversion, messages and
        // numbers kept as text all see the sign.
        const std::size_t start = positive ? i_ : i_ - 1;
        if (i_ >= in_.size()) {
            error(kEofValue);
        }
        const char first = in_[i_++];
        if (first == '0') {
            // A zero may not be followed by another digit: `01` is refused here, while `0`, `0.5`
            // and `0e1` go on. beyond_double_above depends on there being no leading zeros.
            if (is_digit(peek())) {
                peek_error(kInvalidNumber);
            }
        } else if (first >= '1' && first <= '9') {
            while (is_digit(peek())) {
                ++i_;
            }
        } else {
            error(kInvalidNumber);
        }
        bool floating = false;
        if (peek() == '.') {
            ++i_;
            if (!is_digit(peek())) {
                // A text that ends right after the point is reported as cut short, while any other
                // byte there makes the number itself invalid.
                peek_error(i_ < in_.size() ? kInvalidNumber : kEofValue);
            }
            while (is_digit(peek())) {
                ++i_;
            }
            floating = true;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') {
                ++i_;
            }
            if (i_ >= in_.size()) {
                error(kEofValue);
            }
            if (!is_digit(static_cast<unsigned char>(in_[i_++]))) {
                error(kInvalidNumber);
            }
            while (is_digit(peek())) {
                ++i_;
            }
            floating = true;
        }
        const std::string_view lexeme = in_.substr(start, i_ - start);
        if (!floating) {
            const std::string_view digits = positive ? lexeme : lexeme.substr(1);
            std::uint64_t value = 0;
            bool fits = true;
            for (const char d : digits) {
                const auto digit = static_cast<std::uint64_t>(d - '0');
                // Tests for overflow before it happens. For 18446744073709551616 the value is
                // 1844674407370955161 at the last digit, and the limit for digit 6 is
                // 1844674407370955160, so it does not fit; with a last digit of 5 the limit is one
                // higher and the number is taken.
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                value = value * 10 + digit;
            }
            if (fits) {
                // Negative zero splits the two modes: as written it becomes the unsigned 0,
                // otherwise it passes the tests below and ends as the floating point -0.0.
                if (positive || (as_written_ && value == 0)) {
                    return Number{Number::Kind::unsigned_int, value};
                }
                // Tracker-facing: -0 and integers below the signed range read as floating point.
                constexpr auto min_magnitude = std::uint64_t{1} << 63;
                if (value != 0 && value <= min_magnitude) {
                    Number n{Number::Kind::signed_int};
                    // The magnitude 2^63 has no positive signed counterpart, so it cannot be
                    // converted and then negated like the others and is given as the lowest signed
                    // value directly.
                    n.i = value == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(value);
                    return n;
                }
                if (as_written_) {
                    return kept_as_text(lexeme);
                }
                Number n{Number::Kind::floating};
                // Reached by -0 and by magnitudes from 2^63 + 1 up to the largest unsigned value.
                // Negating after the conversion to double is what gives zero its sign.
                n.f = -static_cast<double>(value);
                return n;
            }
            if (as_written_) {
                return kept_as_text(lexeme);
            }
        }
        // Converted where it is, in the C locale's form whatever the process
        // locale is: a number of millions of digits is never copied.
        Number n{Number::Kind::floating};
        // Also reached by integers too long for 64 bits when they are not kept as written. The
        // form was checked above, so the only failure to handle is a magnitude that no double
        // holds.
        const auto converted = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.f);
        if (converted.ec == std::errc::result_out_of_range) {
            // The same error code covers numbers that are too large and too small. 1e-400 becomes
            // 0.0 and -1e-400 becomes -0.0; 1e400 is kept as text or refused, depending on the
            // mode.
            if (!beyond_double_above(lexeme)) {
                n.f = positive ? 0.0 : -0.0;
                return n;
            }
            if (as_written_) {
                return kept_as_text(lexeme);
            }
            error("number out of range");
        }
        return n;
    }

    static Number kept_as_text(std::string_view lexeme) {
        Number n{Number::Kind::text};
        n.text = lexeme;
        return n;
    }

    // A string whose opening quote has been consumed. The view points into
    // the input or into scratch_ and lives until the next string is read.
    std::string_view parse_str() {
        // A string without escapes is returned as a view of the input, with nothing copied. Only
        // an escape brings scratch_ into use; from then on, start marks the first input byte not
        // yet copied there.
        scratch_.clear();
        bool copied = false;
        std::size_t start = i_;
        for (;;) {
            while (i_ < in_.size()) {
                const auto c = static_cast<unsigned char>(in_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                ++i_;
            }
            if (i_ == in_.size()) {
                error(kEofString);
            }
            const char c = in_[i_];
            if (c == '"') {
                std::string_view out = in_.substr(start, i_ - start);
                // Once there was an escape, the bytes since the last one still have to follow. For
                // `ab\ncd`, the backslash made "ab" and a newline go into scratch_, and "cd" is
                // added here.
                if (copied) {
                    scratch_room(out.size());
                    scratch_.append(out);
                    out = scratch_;
                }
                ++i_;
                // Checked on the finished string, so the error stands after the closing quote and
                // not at the faulty byte.
                if (!base::text::is_valid_utf8(out)) {
                    error("invalid unicode code point");
                }
                return out;
            }
            if (c == '\\') {
                // An escape adds four bytes at most.
                scratch_room(i_ - start + 4);
                scratch_.append(in_.substr(start, i_ - start));
                copied = true;
                ++i_;
                parse_escape();
                start = i_;
                continue;
            }
            // The control character is consumed first so that the error position is its own. For a
            // raw newline that means column 0 of the next line.
            ++i_;
            error("control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    void parse_escape() {
        if (i_ >= in_.size()) {
            error(kEofString);
        }
        switch (in_[i_++]) {
            case '"': scratch_ += '"'; break;
            case '\\': scratch_ += '\\'; break;
            case '/': scratch_ += '/'; break;
            case 'b': scratch_ += '\b'; break;
            case 'f': scratch_ += '\f'; break;
            case 'n': scratch_ += '\n'; break;
            case 'r': scratch_ += '\r'; break;
            case 't': scratch_ += '\t'; break;
            case 'u': parse_unicode_escape(); break;
            default: error("invalid escape");
        }
    }

    // Reads exactly four hex digits. If fewer bytes remain, the text counts as cut short at its
    // end, whatever they are. Otherwise all four are consumed before a bad one is reported, so the
    // error stands after the whole escape.
    std::uint32_t decode_hex_escape() {
        if (in_.size() - i_ < 4) {
            i_ = in_.size();
            error(kEofString);
        }
        std::uint32_t value = 0;
        bool valid = true;
        for (int n = 0; n < 4; ++n) {
            const int digit = base::text::hex_value(in_[i_ + static_cast<std::size_t>(n)]);
            valid = valid && digit >= 0;
            value = value * 16 + static_cast<std::uint32_t>(std::max(digit, 0));
        }
        i_ += 4;
        if (!valid) {
            error("invalid escape");
        }
        return value;
    }

    void expect_escape_byte(char expected) {
        if (i_ >= in_.size()) {
            error(kEofString);
        }
        if (in_[i_++] != expected) {
            error("unexpected end of hex escape");
        }
    }

    // Accepts a character below the surrogates or above them, or a leading surrogate directly
    // followed by an escaped trailing one. A surrogate alone is refused in either half, so none is
    // ever appended to scratch_.
    void parse_unicode_escape() {
        const std::uint32_t lead = decode_hex_escape();
        if (lead >= 0xDC00 && lead <= 0xDFFF) {
            error("lone leading surrogate in hex escape");
        }
        if (lead < 0xD800 || lead > 0xDBFF) {
            base::text::append_utf8(scratch_, lead);
            return;
        }
        expect_escape_byte('\\');
        expect_escape_byte('u');
        const std::uint32_t trail = decode_hex_escape();
        if (trail < 0xDC00 || trail > 0xDFFF) {
            error("lone leading surrogate in hex escape");
        }
        base::text::append_utf8(scratch_, 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00));
    }

    // What a value read as a Raw builds, told as it grows: its slot in its
    // container, and what it holds on the heap.
    Raw parse_any() {
        // Charged for each value, nested ones included, before its first byte is looked at. It
        // calls itself for elements and members, with open_container limiting how deep that goes.
        built(kValueSlot);
        const int c = peek_ws();
        switch (c) {
            case -1:
                peek_error(kEofValue);
            case 'n':
                ++i_;
                parse_ident("ull");
                return Raw(nullptr);
            case 't':
                ++i_;
                parse_ident("rue");
                return Raw(true);
            case 'f':
                ++i_;
                parse_ident("alse");
                return Raw(false);
            case '-':
                ++i_;
                return number_raw(parse_number(false));
            case '"': {
                ++i_;
                // Charged before it is taken.
                const std::string_view read = parse_str();
                built(heap_block(sizeof(Raw::string_t)) + string_buffer(read.size()) + scratch_grown());
                return Raw(std::string(read));
            }
            case '[': {
                open_container();
                built(heap_block(sizeof(Raw::array_t)));
                Raw out = Raw::array();
                while (next_element()) {
                    out.push_back(parse_any());
                }
                end_array();
                return out;
            }
            case '{': {
                open_container();
                built(heap_block(sizeof(Raw::object_t)));
                ObjectBuilder out;
                std::size_t members = 0;
                while (auto key = next_key()) {
                    // The member's slot holds its key beside its value's,
                    // charged before the key is taken.
                    ++members;
                    // Follows the index of ObjectBuilder: nothing for the first fifteen members,
                    // sixteen entries at once on the sixteenth, just ahead of the index being
                    // built, and one entry for each later member. Repeated keys are counted too,
                    // and the current key's length stands for those of the earlier fifteen.
                    const std::size_t indexed = members < kIndexedObject    ? 0
                                                : members == kIndexedObject ? kIndexedObject
                                                                            : 1;
                    // The value's share of the slot is left out because parse_any charges it when
                    // it reads the value.
                    built(kMemberSlot - kValueSlot + string_buffer(key->size()) +
                          indexed * (kIndexEntry + string_buffer(key->size())) + scratch_grown());
                    // The key must be copied before the value is read: its view may lie in
                    // scratch_, which the next string clears.
                    std::string name(*key);
                    enter_value();
                    out.add(std::move(name), parse_any());
                }
                end_object();
                return out.take();
            }
            default:
                if (!is_digit(c)) {
                    peek_error("expected value");
                }
                return number_raw(parse_number(true));
        }
    }

    // Only a number kept as text takes heap memory, for the binary container and its bytes, and it
    // is charged before to_raw makes the copy. The other kinds fit in the slot parse_any has
    // already charged.
    Raw number_raw(const Number& n) {
        if (n.kind == Number::Kind::text) built(heap_block(sizeof(Raw::binary_t)) + heap_block(n.text.size()));
        return to_raw(n);
    }

    // Room in the buffer for strings with escapes for `more` bytes, told
    // before it is taken.
    void scratch_room(std::size_t more) {
        // Grows to at least twice the old capacity, so a string with many escapes is not moved at
        // each of them. With a capacity of 100 already told and 120 bytes needed, it tells 100
        // more and reserves 200.
        const std::size_t needed = scratch_.size() + more;
        if (needed <= scratch_.capacity()) return;
        const std::size_t capacity = std::max(needed, 2 * scratch_.capacity());
        if (capacity > scratch_told_) {
            built(capacity - scratch_told_);
            scratch_told_ = capacity;
        }
        scratch_.reserve(capacity);
    }

    // What the buffer for strings with escapes has grown by since it was last told.
    std::size_t scratch_grown() {
        // The string may have taken more capacity than was asked for. If 200 was told and the
        // capacity is 240, this returns 40 once and then 0, as scratch_told_ only ever rises.
        // Strings that reuse the buffer are thus not charged for it again.
        const std::size_t grown = scratch_.capacity() - std::min(scratch_.capacity(), scratch_told_);
        scratch_told_ = std::max(scratch_told_, scratch_.capacity());
        return grown;
    }

    // Gathers small amounts and passes them on once they reach growth_step, so the callback is not
    // run for each value. The sum is set to zero before the callback runs, so the same bytes are
    // not told twice. Without a callback nothing is counted.
    void built(std::size_t bytes) {
        if (growth_ == nullptr) return;
        untold_ += bytes;
        if (untold_ >= growth_step) (*growth_)(std::exchange(untold_, 0));
    }

    // Skipped values are only checked, so they have no nesting limit and
    // their strings are not decoded.
    void ignore_integer() {
        // Follows the same grammar as parse_number, but converts nothing, so a number beyond a
        // double passes in a skipped value. A sign must already be consumed. At the end of the
        // text next_or_null gives 0, so a number cut short is reported as invalid here, not as an
        // end of text.
        const int c = next_or_null();
        if (c == '0') {
            if (is_digit(peek())) {
                peek_error(kInvalidNumber);
            }
        } else if (c >= '1' && c <= '9') {
            while (is_digit(peek())) {
                ++i_;
            }
        } else {
            error(kInvalidNumber);
        }
        if (peek() == '.') {
            ++i_;
            if (!is_digit(peek())) {
                peek_error(kInvalidNumber);
            }
            while (is_digit(peek())) {
                ++i_;
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') {
                ++i_;
            }
            if (!is_digit(next_or_null())) {
                error(kInvalidNumber);
            }
            while (is_digit(peek())) {
                ++i_;
            }
        }
    }

    // Finds the closing quote of a string whose opening quote has been consumed. Control
    // characters and escape forms are refused as in parse_str, but nothing is built, and neither
    // UTF-8 nor the pairing of surrogates is looked at.
    void ignore_str() {
        for (;;) {
            while (i_ < in_.size()) {
                const auto c = static_cast<unsigned char>(in_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                ++i_;
            }
            if (i_ == in_.size()) {
                error(kEofString);
            }
            const char c = in_[i_];
            if (c == '"') {
                ++i_;
                return;
            }
            if (c != '\\') {
                error("control character (\\u0000-\\u001F) found while parsing a string");
            }
            ++i_;
            if (i_ >= in_.size()) {
                error(kEofString);
            }
            switch (in_[i_++]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u':
                    // Called only to check and step over the four digits; their value is dropped.
                    decode_hex_escape();
                    break;
                default:
                    error("invalid escape");
            }
        }
    }

    // Borrowed from the caller: the text must outlive the source, and any view of a key or number
    // taken from it.
    std::string_view in_;
    // The next byte to read. It never passes in_.size(), which the subtraction in
    // decode_hex_escape needs.
    std::size_t i_ = 0;
    bool as_written_;
    // How many more levels may be opened, plus one; see open_container.
    int depth_left_ = kDepthLimit;
    std::vector<char> first_;  // per open container: no element read yet
    std::string scratch_;
    // Null when nobody asked for the sizes; the constructor also turns an empty callback into
    // null, so built needs a single test.
    const Growth* growth_;
    /// Built and not yet told.
    std::size_t untold_ = 0;
    /// The capacity of scratch_ told so far.
    std::size_t scratch_told_ = 0;
};

void TextSource::skip_value() {
    // Nesting is held in this list in place of recursion, so deep input costs heap and not call
    // stack. For {"a":[1]}, the outer loop takes the brace, the bracket and the 1 in three rounds;
    // after the 1 the inner loop closes both containers and returns.
    std::vector<char> open;  // brackets of the containers being skipped, innermost last
    for (;;) {
        const int c = peek_ws();
        bool opened = false;
        switch (c) {
            case -1:
                peek_error(kEofValue);
            case 'n':
                ++i_;
                parse_ident("ull");
                break;
            case 't':
                ++i_;
                parse_ident("rue");
                break;
            case 'f':
                ++i_;
                parse_ident("alse");
                break;
            case '-':
                ++i_;
                ignore_integer();
                break;
            case '"':
                ++i_;
                ignore_str();
                break;
            case '[':
            case '{':
                ++i_;
                open.push_back(static_cast<char>(c));
                opened = true;
                break;
            default:
                if (!is_digit(c)) {
                    peek_error("expected value");
                }
                ignore_integer();
                break;
        }
        // With nothing open, the value just read was a scalar and is the whole value to skip.
        if (open.empty()) {
            return;
        }
        // After a value: a comma, or closing brackets; right after an
        // opening bracket: its closing bracket, or the first element.
        bool accept_comma = !opened;
        for (;;) {
            const int next = peek_ws();
            const char frame = open.back();
            // After the comma the outer loop must find a value, or a key first when in an object.
            // A closing bracket there is refused: `[1,]` fails with the expected-value text and
            // `{"a":1,}` with the one about keys.
            if (next == ',' && accept_comma) {
                ++i_;
                break;
            }
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                ++i_;
                open.pop_back();
                if (open.empty()) {
                    return;
                }
                // The container just closed is itself a finished value of the one around it, so a
                // comma may follow now even if that container was empty.
                accept_comma = true;
                continue;
            }
            if (next < 0) {
                peek_error(frame == '[' ? kEofList : kEofObject);
            }
            if (accept_comma) {
                peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
            break;
        }
        // In an object each round needs a key and its colon before the value that the next round
        // reads. This runs both after the opening brace and after each comma.
        if (open.back() == '{') {
            int next = peek_ws();
            if (next == '"') {
                ++i_;
            } else if (next < 0) {
                peek_error(kEofObject);
            } else {
                peek_error("key must be a string");
            }
            ignore_str();
            next = peek_ws();
            if (next == ':') {
                ++i_;
            } else if (next < 0) {
                peek_error(kEofObject);
            } else {
                peek_error("expected `:`");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Parsed values

std::string describe(const Raw& value) {
    // Uses the same words as the text reader, so a wrong type reads alike whether the value came
    // from text or was already parsed.
    switch (value.type()) {
        case Raw::value_t::null:
        case Raw::value_t::discarded:
            return "null";
        case Raw::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Raw::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Raw::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Raw::value_t::number_float:
            return fmt::format("floating point `{}`", detail::format_float(value.get<double>()));
        case Raw::value_t::string:
            return "string " + detail::quote_for_message(value.get_ref<const std::string&>());
        case Raw::value_t::array:
            return "sequence";
        case Raw::value_t::object:
            return "map";
        case Raw::value_t::binary:
            // A number kept as text is described as the number it stands for; only other binary
            // values are named as bytes.
            if (const auto text = as_number_text(value)) {
                return describe_number_text(*text);
            }
            return "byte array";
    }
    return "null";
}

class ValueSource final : public Source {
public:
    /// `taking`: strings and raw values are moved out of the value, which
    /// the caller gave to be read once and then freed.
    explicit ValueSource(const Raw& value, bool taking = false) : current_(&value), taking_(taking) {}

    // A parsed value has no reading point, so there is nothing to consume: current_ stays until
    // next_key or next_element moves it.
    bool take_null() override { return current_->is_null(); }

    std::string read_string() override {
        if (!current_->is_string()) {
            invalid_type("a string");
        }
        // Moves the string out and leaves the value's own string in an unspecified state, which is
        // why a taking source may read each value only once.
        if (taking_) return std::move(taken().get_ref<std::string&>());
        return current_->get<std::string>();
    }

    std::int64_t read_int() override {
        switch (current_->type()) {
            case Raw::value_t::number_integer:
                return current_->get<std::int64_t>();
            case Raw::value_t::number_unsigned: {
                const auto value = current_->get<std::uint64_t>();
                if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    throw ReadError(fmt::format("invalid value: integer `{}`, expected i64", value));
                }
                return static_cast<std::int64_t>(value);
            }
            default:
                // Returns only when the value is not an integer kept as text, so the order
                // matters: such an integer is reported as out of range, and everything else falls
                // to the wrong-type error below.
                refuse_integer_text("i64");
                invalid_type("i64");
        }
    }

    std::uint32_t read_u32() override {
        constexpr auto most = std::numeric_limits<std::uint32_t>::max();
        switch (current_->type()) {
            case Raw::value_t::number_integer: {
                // Unlike the text reader, a parsed value may hold a positive number as signed, so
                // both ends of the range have to be tested.
                const auto value = current_->get<std::int64_t>();
                if (value < 0 || value > static_cast<std::int64_t>(most)) {
                    throw ReadError(fmt::format("invalid value: integer `{}`, expected u32", value));
                }
                return static_cast<std::uint32_t>(value);
            }
            case Raw::value_t::number_unsigned: {
                const auto value = current_->get<std::uint64_t>();
                if (value > most) {
                    throw ReadError(fmt::format("invalid value: integer `{}`, expected u32", value));
                }
                return static_cast<std::uint32_t>(value);
            }
            default:
                refuse_integer_text("u32");
                invalid_type("u32");
        }
    }

    bool read_bool() override {
        if (!current_->is_boolean()) {
            invalid_type("a boolean");
        }
        return current_->get<bool>();
    }

    Raw read_raw() override {
        if (taking_) return std::move(taken());
        return *current_;
    }

    // Nothing to do, as next_key and next_element advance by position whether or not the value was
    // read.
    void skip_value() override {}

    bool begin_record(std::string_view expecting) override {
        if (!current_->is_object() && !current_->is_array()) {
            invalid_type(expecting);
        }
        // Remembers the container itself, because current_ is about to move on to its members.
        // Each frame pushed here or in begin_list is popped by end_object or end_array.
        frames_.push_back(Frame{current_});
        return current_->is_object();
    }

    void begin_list() override {
        if (!current_->is_array()) {
            invalid_type("a sequence");
        }
        frames_.push_back(Frame{current_});
    }

    // Points current_ at the member's value at the same time as it returns the key, which is why
    // enter_value is empty. The key views the object's own string and lives as long as that
    // object.
    std::optional<std::string_view> next_key() override {
        Frame& frame = frames_.back();
        const auto& items = frame.container->get_ref<const Raw::object_t&>();
        if (frame.next >= items.size()) {
            return std::nullopt;
        }
        const auto& item = *(items.begin() + static_cast<std::ptrdiff_t>(frame.next++));
        current_ = &item.second;
        return std::string_view(item.first);
    }

    void enter_value() override {}

    bool next_element() override {
        Frame& frame = frames_.back();
        const auto& items = frame.container->get_ref<const Raw::array_t&>();
        if (frame.next >= items.size()) {
            return false;
        }
        current_ = &items[frame.next++];
        return true;
    }

    void end_object() override { frames_.pop_back(); }

    void end_array() override {
        // Elements left over are an error, as in the text reader, but the message gives the full
        // size: three elements read into two fields give "invalid length 3". There is no such test
        // for objects, where read_record goes on until next_key returns nothing.
        const Frame& frame = frames_.back();
        const std::size_t size = frame.container->size();
        if (frame.next < size) {
            throw ReadError(fmt::format("invalid length {}, expected fewer elements in array", size));
        }
        frames_.pop_back();
    }

    [[noreturn]] void fail_at_close(char, const std::string& message) override { throw ReadError(message); }

private:
    // One open container and the position of its next member or element. The pointer is borrowed
    // from the value being read, which must not change its containers meanwhile.
    struct Frame {
        const Raw* container;
        std::size_t next = 0;
    };

    // The value being read, which a taking read was given as its own.
    Raw& taken() const { return const_cast<Raw&>(*current_); }

    [[noreturn]] void invalid_type(std::string_view expected) const {
        throw ReadError(invalid_type_text(describe(*current_), expected));
    }

    // An integer kept as its text is out of every integer kind's range.
    void refuse_integer_text(std::string_view expected) const {
        // An integer is only kept as text when it is outside the 64-bit ranges, so it cannot fit
        // an i64 or u32. A fraction kept as text is left to the caller as a wrong type.
        if (const auto text = as_number_text(*current_); text && is_integer_text(*text)) {
            throw ReadError(fmt::format("invalid value: integer `{}`, expected {}", *text, expected));
        }
    }

    const Raw* current_;
    bool taking_;
    std::vector<Frame> frames_;
};

}  // namespace

namespace detail {

// Builds the field table that read_record follows and checks it on the way: every field must carry
// the given owner, as read_fn and missing_fn work on an untyped record pointer, and no key may
// occur twice, including keys that are not read. Breaches are logic errors, not read errors.
RecordSpec make_record(std::string_view name, std::initializer_list<FieldSpec> fields, const void* owner) {
    RecordSpec spec;
    spec.name = std::string(name);
    spec.expecting = "struct " + spec.name;
    std::size_t read_count = 0;
    for (const FieldSpec& f : fields) {
        if (f.owner != owner) {
            throw std::logic_error(fmt::format("record {}: field `{}` belongs to another type", name, f.key));
        }
        for (const FieldSpec& earlier : spec.fields) {
            if (earlier.key == f.key) {
                throw std::logic_error(fmt::format("record {}: key `{}` declared twice", name, f.key));
            }
        }
        spec.fields.push_back(f);
        if (f.read != ReadRule::not_read) {
            ++read_count;
        }
    }
    // Counts only the fields that are read, since only those take a place in an array. One such
    // field gives "with 1 element", two give "with 2 elements".
    spec.array_expecting = fmt::format("{} with {} element{}", spec.expecting, read_count, read_count == 1 ? "" : "s");
    return spec;
}

// Fills a record from an object by key or from an array by position. Fields are written as they
// are met, so when a later one fails the record is left partly filled.
void read_record(Source& source, void* record, const RecordSpec& spec) {
    const std::vector<FieldSpec>& fields = spec.fields;
    if (source.begin_record(spec.expecting)) {
        std::vector<char> seen(fields.size());
        while (auto key = source.next_key()) {
            std::size_t hit = 0;
            // Fields that are not read are passed over, so their keys in the input are treated as
            // unknown and skipped. The key is compared here, before the value is entered, while
            // its view is still valid.
            while (hit < fields.size() && (fields[hit].read == ReadRule::not_read || fields[hit].key != *key)) {
                ++hit;
            }
            if (hit == fields.size()) {
                source.enter_value();
                source.skip_value();
                continue;
            }
            // Only known fields are tracked: a repeated unknown key is skipped each time, whereas
            // a second known one fails even if both values are equal.
            if (seen[hit] != 0) {
                source.fail_at_close('}', fmt::format("duplicate field `{}`", fields[hit].key));
            }
            seen[hit] = 1;
            source.enter_value();
            fields[hit].read_fn(source, record, fields[hit]);
        }
        // Absence can be judged only after the last member. Fields are visited in table order, so
        // the first required one that is absent is the one named, and optional ones get their
        // missing_fn.
        for (std::size_t n = 0; n < fields.size(); ++n) {
            const FieldSpec& f = fields[n];
            if (seen[n] != 0 || f.read == ReadRule::not_read) {
                continue;
            }
            if (f.read == ReadRule::required) {
                source.fail_at_close('}', fmt::format("missing field `{}`", f.key));
            }
            f.missing_fn(record);
        }
        source.end_object();
        return;
    }
    // Counts the fields already dealt with, for the length message: a list of one element for
    // three required fields fails with "invalid length 1".
    std::size_t index = 0;
    for (const FieldSpec& f : fields) {
        if (f.read == ReadRule::not_read) {
            continue;
        }
        if (source.next_element()) {
            f.read_fn(source, record, f);
        } else if (f.read == ReadRule::required) {
            source.fail_at_close(']', fmt::format("invalid length {}, expected {}", index, spec.array_expecting));
        } else {
            f.missing_fn(record);
        }
        ++index;
    }
    // Refuses elements beyond the last field; unlike unknown keys in an object, they are not
    // skipped.
    source.end_array();
}

// The target is written before finish checks what follows the value, so out may already be filled
// when trailing characters make this throw.
void read_text_into(std::string_view text, void (*read)(Source&, void*), void* out, const Growth* growth) {
    TextSource source(text, false, growth);
    read(source, out);
    source.finish();
}

void read_value_into(const Raw& value, void (*read)(Source&, void*), void* out) {
    ValueSource source(value);
    read(source, out);
}

// Strings and raw values are moved out of value, even if the read fails midway, so afterwards it
// is only fit to be freed or assigned anew.
void take_value_into(Raw& value, void (*read)(Source&, void*), void* out) {
    ValueSource source(value, true);
    read(source, out);
}

}  // namespace detail

// Numbers that no native type holds are kept as their text here, to be recognised later by
// as_number_text. The result owns all it holds and does not depend on text.
Raw read_message(std::string_view text, const Growth& growth) {
    TextSource source(text, true, &growth);
    Raw out = source.read_raw();
    source.finish();
    return out;
}

// Copies the characters into a binary value marked with kNumberTextSubtype; the mark is what tells
// it apart from ordinary bytes. The text is not checked to be a number.
Raw number_text(std::string_view text) {
    return Raw::binary(Raw::binary_t::container_type(text.begin(), text.end()), kNumberTextSubtype);
}

// Gives nothing for any value without the mark. The view points into the value's own bytes, so it
// is valid only while that value lives unchanged.
std::optional<std::string_view> as_number_text(const Raw& value) {
    if (!value.is_binary()) {
        return std::nullopt;
    }
    const Raw::binary_t& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kNumberTextSubtype) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace base::json
