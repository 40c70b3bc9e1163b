#pragma once
// Strict JSON reading straight into records, raw JSON values, and the JSON
// writers.
//
// A record is a plain struct. Its JSON form is declared once, as a field
// table in the record's source file; the header only declares the hook that
// finds the table:
//
//   // sprint.hpp
//   struct Sprint {
//       std::string id;
//       bool is_current = false;
//       std::optional<std::int64_t> start;
//   };
//   const base::json::RecordSpec& json_record(const Sprint*);
//
//   // sprint.cpp
//   const base::json::RecordSpec& json_record(const Sprint*) {
//       using enum base::json::ReadRule;
//       using enum base::json::WriteRule;
//       using base::json::field;
//       static const auto spec = base::json::record<Sprint>("Sprint", {
//           field<&Sprint::id>("id", required, always),
//           field<&Sprint::is_current>("isCurrent", defaulted, always),
//           field<&Sprint::start>("start", optional, null_when_absent, "When it starts."),
//       });
//       return spec;
//   }
//
// The table order is the written key order and the order of the array form.
// Then: read_text<Sprint>(body), read_text<std::vector<Sprint>>(body),
// read_value<Sprint>(raw), to_value(sprint), write_pretty(sprint).
//
// Each row also carries its field's JSON Schema, derived from the member
// type, and an optional description, so base/json/schema.hpp builds the
// record's schema from the same table. A last, optional column says how the
// field shows in the record's one-line log summary (log_summary below):
//
//   namespace logged = base::json::logged;
//   field<&Sprint::id>("id", required, always, "The sprint's id.", logged::value()),
//
// logged::value("key") shows a value under a key of its own; logged::given
// and logged::non_empty show a flag instead of the value. A field without
// that column never shows, so free texts stay out of logs.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

// Raw's destructor frees an array or object in place, its children taken
// apart from the last inwards, allocating nothing however large or deep it
// is (base/json/free.cpp). The library's own first reserves a vector for
// every child, as much again as the value's slots, and an allocation that
// fails in a destructor ends the process. Declared before any use of Raw,
// which comes through this header, and checked against the version whose
// step it stands in for.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11,
              "base/json/free.cpp stands in for json_value::destroy of nlohmann-json 3.11");
template <>
void nlohmann::ordered_json::json_value::destroy(nlohmann::ordered_json::value_t t);

namespace base::json {

/// A JSON value kept uninterpreted; objects keep their keys in read order.
using Raw = nlohmann::ordered_json;

/// A failed read. what() is the whole description; text read from JSON text
/// ends with " at line {} column {}" (line from 1, column = bytes before the
/// failure point on its line).
class ReadError : public base::Error {
public:
    explicit ReadError(std::string message);
    ReadError(std::string message, std::size_t line, std::size_t column);

    /// The description without the position.
    const std::string& message() const noexcept { return message_; }
    /// 0 when the error has no position (read from a parsed value).
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

/// What a field does with a missing key, a null and a value.
enum class ReadRule {
    required,       // missing: error; null: error; value: read
    defaulted,      // missing: empty value; null: error
    null_tolerant,  // missing or null: empty value
    optional,       // missing or null: absent (member is std::optional)
    raw,            // missing or null: JSON null (member is Raw)
    not_read,       // never read; the key is skipped like an unlisted one
};

/// When a field's key is written.
enum class WriteRule {
    always,
    null_when_absent,     // std::optional: null when absent
    omitted_when_absent,  // std::optional: key left out when absent
    omitted_when_empty,   // string or list: key left out when empty
    not_written,
};

/// Where a reader takes its values from: JSON text or a parsed value.
/// Field types read themselves through it (see read_as below).
class Source {
public:
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    virtual ~Source() = default;

    /// Consumes a null when one comes next.
    virtual bool take_null() = 0;
    virtual std::string read_string() = 0;
    virtual std::int64_t read_int() = 0;
    /// An integer from 0 to 4294967295; other integers are invalid values.
    virtual std::uint32_t read_u32() = 0;
    virtual bool read_bool() = 0;
    virtual Raw read_raw() = 0;
    /// Checks and drops the next value.
    virtual void skip_value() = 0;

    /// Opens a record: true for the object form, false for the array form;
    /// anything else is an invalid-type error naming `expecting`.
    virtual bool begin_record(std::string_view expecting) = 0;
    /// Opens a list; anything but an array is an invalid-type error.
    virtual void begin_list() = 0;
    /// The next key of the open object, or none at its end. The view lives
    /// until the next read.
    virtual std::optional<std::string_view> next_key() = 0;
    /// Moves from a key to its value.
    virtual void enter_value() = 0;
    /// True when the open array has another element.
    virtual bool next_element() = 0;
    virtual void end_object() = 0;
    /// Closes the open array; elements left over are an error.
    virtual void end_array() = 0;
    /// Fails with `message`, placed after the container's closing `closer`
    /// when it comes next.
    [[noreturn]] virtual void fail_at_close(char closer, const std::string& message) = 0;
    /// What a value read holds besides what the source tells itself (a
    /// list's room for its elements), told to the reader's Growth.
    virtual void holds(std::size_t /*bytes*/) {}

protected:
    Source() = default;
};

/// How a field shows in its record's log summary, as one "key=value" item.
enum class LogRule {
    hidden,     // never shown
    value,      // the value when there is one: text as it is, a number in decimal, a list as its length
    given,      // "true" or "false": whether an optional field was given
    non_empty,  // "true" or "false": whether a text or list is non-empty
};

/// The log column of a field-table row: the rule and the item's key.
struct LogSpec {
    LogRule rule = LogRule::hidden;
    /// For a value, empty means the field's JSON key.
    std::string_view key;
};

namespace logged {
constexpr LogSpec value(std::string_view key = {}) { return {LogRule::value, key}; }
constexpr LogSpec given(std::string_view key) { return {LogRule::given, key}; }
constexpr LogSpec non_empty(std::string_view key) { return {LogRule::non_empty, key}; }
}  // namespace logged

struct FieldSpec;
using ReadFieldFn = void (*)(Source&, void* record, const FieldSpec&);
using MissingFieldFn = void (*)(void* record);
using WriteFieldFn = void (*)(const void* record, const FieldSpec&, Raw& object);
/// The JSON Schema of a field's value, without description or default.
using SchemaFn = Raw (*)();
/// A field's text in the log summary under its rule; none for an absent value.
using LogFieldFn = std::optional<std::string> (*)(const void* record, LogRule rule);

/// One row of a record's field table. Made by `field`.
struct FieldSpec {
    std::string_view key;
    ReadRule read;
    WriteRule write;
    const void* owner;  // identifies the record type the member belongs to
    ReadFieldFn read_fn;
    MissingFieldFn missing_fn;
    WriteFieldFn write_fn;
    SchemaFn schema_fn;
    /// Shown to readers of the schema; empty for none.
    std::string_view description;
    /// How the field shows in the record's log summary, under `log_key`.
    LogRule log_rule;
    std::string_view log_key;
    LogFieldFn log_fn;
};

/// A record's field table with the descriptions its errors name.
struct RecordSpec {
    std::string name;             // Sprint
    std::string expecting;        // struct Sprint
    std::string array_expecting;  // struct Sprint with 6 elements
    std::vector<FieldSpec> fields;
};

/// A type with a field table, found by argument-dependent lookup.
template <class T>
concept Record = requires(const T* p) {
    { json_record(p) } -> std::same_as<const RecordSpec&>;
};

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class T>
inline constexpr bool is_vector = false;
template <class T>
inline constexpr bool is_vector<std::vector<T>> = true;

template <class T>
inline constexpr bool always_false = false;

template <class T>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
    using record = C;
    using type = M;
};

template <class C>
inline constexpr char owner_tag = 0;

void read_record(Source& source, void* record, const RecordSpec& spec);
Raw write_record(const void* record, const RecordSpec& spec);
Raw write_record_every_key(const void* record, const RecordSpec& spec);
RecordSpec make_record(std::string_view name, std::initializer_list<FieldSpec> fields, const void* owner);
void read_text_into(std::string_view text, void (*read)(Source&, void*), void* out,
                    const std::function<void(std::size_t)>* growth = nullptr);
void read_value_into(const Raw& value, void (*read)(Source&, void*), void* out);
void take_value_into(Raw& value, void (*read)(Source&, void*), void* out);
void append_member(Raw& object, std::string_view key, Raw value);
Raw record_schema(const RecordSpec& spec);
Raw nullable(Raw schema);
std::string record_log_summary(const void* record, const RecordSpec& spec);

}  // namespace detail

// Reading one value of a field type. Found by argument-dependent lookup on
// Source, so the templates below see every overload.
inline void read_as(Source& source, std::string& out) { out = source.read_string(); }
inline void read_as(Source& source, std::int64_t& out) { out = source.read_int(); }
inline void read_as(Source& source, std::uint32_t& out) { out = source.read_u32(); }
inline void read_as(Source& source, bool& out) { out = source.read_bool(); }
inline void read_as(Source& source, Raw& out) { out = source.read_raw(); }

template <class T>
void read_as(Source& source, std::optional<T>& out) {
    if (source.take_null()) {
        out.reset();
    } else {
        read_as(source, out.emplace());
    }
}

template <class T>
void read_as(Source& source, std::vector<T>& out) {
    source.begin_list();
    out.clear();
    while (source.next_element()) {
        if (out.size() == out.capacity()) {
            // The room the list doubles to, told before it is taken.
            const std::size_t room = std::max<std::size_t>(1, 2 * out.capacity());
            source.holds((room - out.capacity()) * sizeof(T));
            out.reserve(room);
        }
        read_as(source, out.emplace_back());
    }
    source.end_array();
}

template <Record T>
void read_as(Source& source, T& out) {
    detail::read_record(source, &out, json_record(&out));
}

/// Told, as a value is read from text, what it builds: the bytes its memory
/// grows by (an estimate from what it holds: containers, their slots as they
/// double, strings), in steps of about growth_step and the rest at the end.
/// What it throws ends the reading and reaches the reader's caller as it is,
/// so that a reader can be held to a bound on what a text may build.
using Growth = std::function<void(std::size_t more)>;
inline constexpr std::size_t growth_step = 64 * 1024;

/// Reads a record, a list, a Raw or a list of Raw from a whole JSON text:
/// exactly one value, optionally surrounded by whitespace. Throws ReadError.
template <class T>
T read_text(std::string_view text) {
    T out{};
    detail::read_text_into(text, [](Source& s, void* o) { read_as(s, *static_cast<T*>(o)); }, &out);
    return out;
}

/// As read_text, telling `growth` what the value builds as it is read.
template <class T>
T read_text(std::string_view text, const Growth& growth) {
    T out{};
    detail::read_text_into(text, [](Source& s, void* o) { read_as(s, *static_cast<T*>(o)); }, &out, &growth);
    return out;
}

/// Reads one protocol message (a JSON-RPC request from a client) into a Raw.
/// As read_text<Raw>, except that a number is taken as it is written: one
/// without a decimal point or exponent is an integer whatever its size (-0 is
/// 0), and a number that no native type of Raw holds exactly, an integer
/// beyond the 64-bit range or a fraction beyond the range of a double, keeps
/// its text (number_text), so that the field that reads it refuses it with
/// its own error rather than the whole message failing. Throws ReadError.
Raw read_message(std::string_view text, const Growth& growth = {});

/// A number kept as written (see read_message). Raw has no type for it, so
/// it is held as a binary value of a subtype of its own; the writers write
/// the text back unchanged and the field readers describe it by its text.
Raw number_text(std::string_view text);

/// The text of a number kept by number_text; none for any other value.
std::optional<std::string_view> as_number_text(const Raw& value);

/// Reads the same types from an already parsed value; errors carry no position.
template <class T>
T read_value(const Raw& value) {
    T out{};
    detail::read_value_into(value, [](Source& s, void* o) { read_as(s, *static_cast<T*>(o)); }, &out);
    return out;
}

/// As read_value, moving the strings and raw values it reads out of `value`
/// rather than copying them: for a value read once, whose rest is then freed.
template <class T>
T take_value(Raw& value) {
    T out{};
    detail::take_value_into(value, [](Source& s, void* o) { read_as(s, *static_cast<T*>(o)); }, &out);
    return out;
}

/// Builds the JSON value of a record, list, optional or scalar field type.
template <class T>
Raw to_value(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, Raw>) {
        return Raw(value);
    } else if constexpr (detail::is_optional<T>) {
        return value ? to_value(*value) : Raw(nullptr);
    } else if constexpr (detail::is_vector<T>) {
        Raw out = Raw::array();
        for (const auto& item : value) {
            out.push_back(to_value(item));
        }
        return out;
    } else if constexpr (Record<T>) {
        return detail::write_record(&value, json_record(&value));
    } else {
        static_assert(detail::always_false<T>, "no JSON form for this type");
    }
}

/// The record's one-line summary for logs: the "key=value" items of its
/// shown values in table order, then its flags in table order, joined by
/// single spaces; values are not quoted. Empty when nothing shows.
template <Record T>
std::string log_summary(const T& record) {
    return detail::record_log_summary(&record, json_record(&record));
}

/// The JSON value of a record, or of a list of records, with every written
/// key of its table present: keys that the table leaves out when empty or
/// absent come as they are ("", [] or null). For an output that promises a
/// fixed set of keys while the record's own form omits some.
template <class T>
Raw to_value_every_key(const T& value) {
    if constexpr (detail::is_vector<T>) {
        Raw out = Raw::array();
        for (const auto& item : value) {
            out.push_back(to_value_every_key(item));
        }
        return out;
    } else {
        static_assert(Record<T>, "every key of a record or a list of records");
        return detail::write_record_every_key(&value, json_record(&value));
    }
}

/// Two-space indented JSON, keys in held order, no trailing newline; empty
/// arrays and objects as [] and {}. Invalid UTF-8 in strings becomes U+FFFD.
std::string write_pretty(const Raw& value);
/// The same without any whitespace.
std::string write_compact(const Raw& value);

namespace detail {
template <class T>
constexpr bool writable() {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint32_t> ||
                  std::is_same_v<T, Raw>) {
        return true;
    } else if constexpr (is_optional<T> || is_vector<T>) {
        return writable<typename T::value_type>();
    } else {
        return Record<T>;
    }
}

/// Writes a list as write_pretty does, one element's value at a time.
class PrettyList {
public:
    void add(const Raw& element);
    std::string finish();

private:
    std::string out_ = "[";
    bool empty_ = true;
};

}  // namespace detail

/// Pretty JSON text of a record or a list of records. A list's value is
/// built one element at a time: a long list never stands whole as one value
/// beside its text.
template <class T>
    requires(!std::is_same_v<T, Raw> && detail::writable<T>())
std::string write_pretty(const T& value) {
    if constexpr (detail::is_vector<T>) {
        detail::PrettyList list;
        for (const auto& element : value) {
            list.add(to_value(element));
        }
        return list.finish();
    } else {
        return write_pretty(to_value(value));
    }
}

namespace detail {

template <auto Member>
void read_member(Source& source, void* record, const FieldSpec& spec) {
    using Info = member_of<decltype(Member)>;
    auto& member = static_cast<typename Info::record*>(record)->*Member;
    if (spec.read == ReadRule::null_tolerant && source.take_null()) {
        member = typename Info::type();
        return;
    }
    read_as(source, member);
}

template <auto Member>
void set_missing(void* record) {
    using Info = member_of<decltype(Member)>;
    static_cast<typename Info::record*>(record)->*Member = typename Info::type();
}

template <auto Member>
void write_member(const void* record, const FieldSpec& spec, Raw& object) {
    using Info = member_of<decltype(Member)>;
    using M = typename Info::type;
    const auto& member = static_cast<const typename Info::record*>(record)->*Member;
    if constexpr (is_optional<M>) {
        if (spec.write == WriteRule::omitted_when_absent && !member) {
            return;
        }
    }
    if constexpr (std::is_same_v<M, std::string> || is_vector<M>) {
        if (spec.write == WriteRule::omitted_when_empty && member.empty()) {
            return;
        }
    }
    append_member(object, spec.key, to_value(member));
}

// What a logged value may be: a text, a uint32 or a list (shown as its
// length), or an optional one.
template <class T>
inline constexpr bool loggable_value =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::uint32_t> || is_vector<T>;
template <class T>
inline constexpr bool loggable_value<std::optional<T>> = loggable_value<T>;

/// A text as a log summary shows it: whole up to 256 bytes, past that cut
/// (base::text::cut_to), so that a line never carries a large value.
std::string log_text_of(std::string_view text);

template <class T>
std::string log_text(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return log_text_of(value);
    } else if constexpr (is_vector<T>) {
        return std::to_string(value.size());
    } else {
        return std::to_string(value);
    }
}

inline std::string log_flag(bool value) { return value ? "true" : "false"; }

template <auto Member>
std::optional<std::string> log_member(const void* record, LogRule rule) {
    using Info = member_of<decltype(Member)>;
    using M = typename Info::type;
    const auto& member = static_cast<const typename Info::record*>(record)->*Member;
    if constexpr (is_optional<M>) {
        if (rule == LogRule::given) return log_flag(member.has_value());
        if constexpr (loggable_value<M>) {
            if (rule == LogRule::value && member) return log_text(*member);
        }
    } else {
        if constexpr (std::is_same_v<M, std::string> || is_vector<M>) {
            if (rule == LogRule::non_empty) return log_flag(!member.empty());
        }
        if constexpr (loggable_value<M>) {
            if (rule == LogRule::value) return log_text(member);
        }
    }
    return std::nullopt;
}

}  // namespace detail

/// The JSON Schema (2020-12) of a field type's values: strings, booleans,
/// int64 and uint32 integers, lists, optionals (which admit null), nested
/// records (inline) and Raw (any value).
template <class T>
Raw schema_of() {
    if constexpr (std::is_same_v<T, std::string>) {
        return Raw{{"type", "string"}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return Raw{{"type", "boolean"}};
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return Raw{{"type", "integer"}, {"format", "int64"}};
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        return Raw{{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}};
    } else if constexpr (std::is_same_v<T, Raw>) {
        return Raw::object();
    } else if constexpr (detail::is_optional<T>) {
        return detail::nullable(schema_of<typename T::value_type>());
    } else if constexpr (detail::is_vector<T>) {
        return Raw{{"type", "array"}, {"items", schema_of<typename T::value_type>()}};
    } else if constexpr (Record<T>) {
        return detail::record_schema(json_record(static_cast<const T*>(nullptr)));
    } else {
        static_assert(detail::always_false<T>, "no JSON Schema for this type");
    }
}

/// One row of a field table: the member, its JSON key, its rules, for
/// readers of the schema what the field means, and how it shows in the log
/// summary. Rules that do not fit the member's type fail to compile.
template <auto Member>
consteval FieldSpec field(std::string_view key, ReadRule read, WriteRule write, std::string_view description = {},
                          LogSpec log = {}) {
    using Info = detail::member_of<decltype(Member)>;
    using M = typename Info::type;
    constexpr bool is_opt = detail::is_optional<M>;
    constexpr bool can_be_empty = std::is_same_v<M, std::string> || detail::is_vector<M>;
    if (read == ReadRule::optional && !is_opt) {
        throw "the optional reading rule needs a std::optional member";
    }
    if (read == ReadRule::raw && !std::is_same_v<M, Raw>) {
        throw "the raw reading rule needs a Raw member";
    }
    if ((write == WriteRule::null_when_absent || write == WriteRule::omitted_when_absent) && !is_opt) {
        throw "absent-value writing rules need a std::optional member";
    }
    if (write == WriteRule::omitted_when_empty && !can_be_empty) {
        throw "omitted_when_empty needs a string or list member";
    }
    if (log.rule == LogRule::value && !detail::loggable_value<M>) {
        throw "a logged value must be a text, a uint32 or a list";
    }
    if (log.rule == LogRule::given && !is_opt) {
        throw "the given flag needs a std::optional member";
    }
    if (log.rule == LogRule::non_empty && !can_be_empty) {
        throw "the non-empty flag needs a string or list member";
    }
    if ((log.rule == LogRule::given || log.rule == LogRule::non_empty) && log.key.empty()) {
        throw "a logged flag needs a key of its own";
    }
    return FieldSpec{key,
                     read,
                     write,
                     &detail::owner_tag<typename Info::record>,
                     &detail::read_member<Member>,
                     &detail::set_missing<Member>,
                     &detail::write_member<Member>,
                     &schema_of<M>,
                     description,
                     log.rule,
                     log.key.empty() ? key : log.key,
                     &detail::log_member<Member>};
}

/// A record's field table; `name` is what errors call it ("struct {name}").
template <class T>
RecordSpec record(std::string_view name, std::initializer_list<FieldSpec> fields) {
    return detail::make_record(name, fields, &detail::owner_tag<T>);
}

}  // namespace base::json
