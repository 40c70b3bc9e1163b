/*
 * Checks reading JSON into records and writing it back, both driven by a table per record that
 * gives each field its key, a read rule and a write rule. Text read straight into a type reports
 * failures with line and column; a value that is already parsed goes through the same field rules
 * but has no position to report. Messages take a third path that keeps numbers no native type can
 * hold as written. The error texts are compared in full, so a change of wording or of column
 * counting shows up here.
 */
#include "base/json.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace probe {

using base::json::Raw;

// Nested inside Probe, with a table of its own, so that errors and write rules are also exercised
// one level down.
struct Inner {
    std::string name;
    bool flag = false;
};

// The member types are chosen with the rules in the table: optional members can tell an absent key
// from an empty value, while plain members fall back to their initial value when their key may be
// missing.
struct Probe {
    std::string id;
    std::string title;
    std::int64_t count = 0;
    std::optional<std::int64_t> when;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    Raw value;
    std::optional<Inner> inner;
    std::string verb;
};

// The pointer parameter is unnamed and unused: its type alone selects this table among the
// overloads, so no Inner object is needed to ask for it.
const base::json::RecordSpec& json_record(const Inner*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // A function-local static is built on the first call, safely even with several threads, and
    // the returned reference stays valid for later calls.
    static const auto spec = base::json::record<Inner>("Inner", {
        field<&Inner::name>("name", null_tolerant, always),
        field<&Inner::flag>("flag", defaulted, always),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const Probe*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // The rules differ on null and on a missing key. For "title" both give an empty string; for
    // "count" a missing key gives 0 but null is an error; "id" has to be there; "when" and "note"
    // become empty optionals. The table order is also the order in which keys are written.
    static const auto spec = base::json::record<Probe>("Probe", {
        field<&Probe::id>("id", required, always),
        field<&Probe::title>("title", null_tolerant, always),
        field<&Probe::count>("count", defaulted, always),
        field<&Probe::when>("when", optional, null_when_absent),
        field<&Probe::note>("note", optional, omitted_when_absent),
        field<&Probe::tags>("tags", defaulted, omitted_when_empty),
        field<&Probe::value>("value", raw, always),
        field<&Probe::inner>("inner", optional, null_when_absent),
        field<&Probe::verb>("verb", not_read, omitted_when_empty),
    });
    return spec;
}

// Can be read from an object or from an array of exactly two elements, as in ["c","d"]. The array
// form goes by position, so swapping the two table entries would swap the values.
struct Pair {
    std::string first;
    std::string second;
};

const base::json::RecordSpec& json_record(const Pair*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    // With both keys required, null is refused as well as absence: a null "second" fails with
    // "expected a string".
    static const auto spec = base::json::record<Pair>("Pair", {
        field<&Pair::first>("first", required, always),
        field<&Pair::second>("second", required, always),
    });
    return spec;
}

// A call's arguments: ids and numbers show, free texts only as flags.
struct Call {
    std::string id;
    std::string title;
    std::optional<std::string> body;
    std::string note;
    std::optional<std::uint32_t> top;
    std::optional<std::vector<std::string>> ids;
    std::optional<std::string> project_name;
};

const base::json::RecordSpec& json_record(const Call*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    namespace logged = base::json::logged;
    // The last argument says how a field appears in the log summary. "title" has none, so its text
    // stays out of the summary; "body" and "note" give only a flag under another name, and
    // "project_name" shows its value under the label "project".
    static const auto spec = base::json::record<Call>("Call", {
        field<&Call::id>("id", required, always, "", logged::value()),
        field<&Call::title>("title", required, always),
        field<&Call::body>("body", optional, omitted_when_absent, "", logged::given("has_body")),
        field<&Call::note>("note", defaulted, always, "", logged::non_empty("has_note")),
        field<&Call::top>("top", optional, omitted_when_absent, "", logged::value()),
        field<&Call::ids>("ids", optional, omitted_when_absent, "", logged::value()),
        field<&Call::project_name>("project_name", optional, omitted_when_absent, "", logged::value("project")),
    });
    return spec;
}

}  // namespace probe

namespace {

using base::json::Raw;
using base::json::ReadError;
using probe::Pair;
using probe::Probe;

// Gives the reader's message, or "no error" when the read succeeds, so that an expected failure
// that does not happen shows up as a plain text mismatch. Only ReadError is caught; another
// exception type would fail the calling test.
template <class T>
std::string text_error(std::string_view text) {
    try {
        (void)base::json::read_text<T>(text);
    } catch (const ReadError& e) {
        return e.what();
    }
    return "no error";
}

// The counterpart for values already parsed; the messages it returns carry no line or column.
template <class T>
std::string value_error(const Raw& value) {
    try {
        (void)base::json::read_value<T>(value);
    } catch (const ReadError& e) {
        return e.what();
    }
    return "no error";
}

TEST(JsonRead, OnlyRequiredKeysGiveEmptyAbsentAndNullFields) {
    const auto p = base::json::read_text<Probe>(R"({"id":"a"})");
    EXPECT_EQ(p.id, "a");
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(p.count, 0);
    EXPECT_FALSE(p.when.has_value());
    EXPECT_FALSE(p.note.has_value());
    EXPECT_TRUE(p.tags.empty());
    EXPECT_TRUE(p.value.is_null());
    EXPECT_FALSE(p.inner.has_value());
}

TEST(JsonRead, FieldRulesOnNullAndValues) {
    // One object that touches each read rule: null for a null-tolerant and for an optional field,
    // a nested record, a raw value kept whole, and a key whose value is skipped even though it is
    // an object and the member is a string.
    const auto p = base::json::read_text<Probe>(
        R"({"id":"a","title":null,"when":null,"note":"n","tags":["x","y"],"value":{"k":[1,{"z":null}]},)"
        R"("inner":{"name":null,"flag":true},"verb":{"skipped":[1,2,3]},"count":-7})");
    EXPECT_EQ(p.title, "");
    EXPECT_FALSE(p.when.has_value());
    EXPECT_EQ(p.note, "n");
    EXPECT_EQ(p.tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(base::json::write_compact(p.value), R"({"k":[1,{"z":null}]})");
    ASSERT_TRUE(p.inner.has_value());
    EXPECT_EQ(p.inner->name, "");
    EXPECT_TRUE(p.inner->flag);
    EXPECT_EQ(p.verb, "");  // a not-read key is skipped
    EXPECT_EQ(p.count, -7);
}

TEST(JsonRead, KeysAreMatchedExactlyAndUnlistedKeysAreSkippedWhateverTheirDepth) {
    // The 1000 nested arrays go far beyond the limit of 127 for values that are read, yet pass
    // because the key is not in the table and its value is skipped. For the same reason the
    // repeated "again" is no duplicate.
    std::string deep = R"({"Id":"wrong","id":"a","deep":)" + std::string(1000, '[') + std::string(1000, ']') +
                       R"(,"again":1,"again":{"x":"\u00e9\n"}})";
    EXPECT_EQ(base::json::read_text<Probe>(deep).id, "a");
    // "Id" does not match "id", so the field counts as missing. That is known only once the object
    // closes, hence column 10, its last byte.
    EXPECT_EQ(text_error<Probe>(R"({"Id":"a"})"), "missing field `id` at line 1 column 10");
}

// Columns count the bytes of the failure's line before the failure point:
// after a consumed token, or up to and including a byte looked at but not taken.
TEST(JsonRead, ErrorTextsAndPositionsFromText) {
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 14"},
        {R"({"id":"a","id" :"a"})", "duplicate field `id` at line 1 column 15"},
        {R"({})", "missing field `id` at line 1 column 2"},
        {R"({"id":"a","count":null})", "invalid type: null, expected i64 at line 1 column 22"},
        {R"({"id":"a","count":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
        {R"({"id":"a","count":1e20})", "invalid type: floating point `1e20`, expected i64 at line 1 column 22"},
        {R"({"id":"a","count":"x\"y"})", "invalid type: string \"x\\\"y\", expected i64 at line 1 column 24"},
        {R"({"id":"a","count":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {R"({"id":"a","count":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 38"},
        {R"({"id":"a","tags":{}})", "invalid type: map, expected a sequence at line 1 column 17"},
        {R"({"id":"a","tags":null})", "invalid type: null, expected a sequence at line 1 column 21"},
        {R"({"id":"a","title":5})", "invalid type: integer `5`, expected a string at line 1 column 19"},
        {R"({"id":"a","title":nul,})", "expected ident at line 1 column 22"},
        {R"({"id":"a","title":nu)", "EOF while parsing a value at line 1 column 20"},
        {R"({"id":"a","inner":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 21"},
        {R"({"id":"a","inner":{"flag":0}})", "invalid type: integer `0`, expected a boolean at line 1 column 27"},
        {"{\n  \"id\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
        {R"("x")", "invalid type: string \"x\", expected struct Probe at line 1 column 3"},
        {R"({"id":"a"} x)", "trailing characters at line 1 column 12"},
        {R"({"id":"a"}{})", "trailing characters at line 1 column 11"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {R"({"id" "a"})", "expected `:` at line 1 column 7"},
        {R"({"id":"a",})", "trailing comma at line 1 column 11"},
        {R"({"id":"a" "b":1})", "expected `,` or `}` at line 1 column 11"},
        {R"({"id":"a")", "EOF while parsing an object at line 1 column 9"},
        {R"({"id":"a)", "EOF while parsing a string at line 1 column 8"},
        {R"({"id":"a","x":[1,}})", "expected value at line 1 column 18"},
        {R"({"id":"a","x":[1 2]})", "expected `,` or `]` at line 1 column 18"},
        {R"({"id":"a","x":-})", "invalid number at line 1 column 16"},
        {R"({"id":"a","x":01})", "invalid number at line 1 column 16"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"id":"a\q"})", "invalid escape at line 1 column 10"},
        {"{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
        {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9"},
        {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
        {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"(["a"])", "invalid length 1, expected struct Pair with 2 elements at line 1 column 5"},
        {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
        {R"(["a","b",])", "trailing comma at line 1 column 10"},
    };
    for (const auto& c : cases) {
        // Texts that start with "[" are read as a Pair, the rest as a Probe. An array case whose
        // error does not name Pair, such as the trailing comma, depends on the second condition.
        if (c.error.find("Pair") != std::string::npos || c.text.starts_with("[")) {
            EXPECT_EQ(text_error<Pair>(c.text), c.error) << c.text;
        } else {
            EXPECT_EQ(text_error<Probe>(c.text), c.error) << c.text;
        }
    }
}

TEST(JsonRead, NumbersHeldByRawValues) {
    struct Case {
        std::string text;
        std::string error;
    };
    // 1e400 is valid JSON but larger than a double can hold, so this reader refuses it by range
    // and not as bad syntax.
    const Case cases[] = {
        {"1e400", "number out of range at line 1 column 5"},
        {"[1.]", "invalid number at line 1 column 4"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"[tru]", "expected ident at line 1 column 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_error<Raw>(c.text), c.error) << c.text;
    }
    // Integers up to the unsigned 64-bit maximum stay integers. "-0" turns into the double -0.0,
    // since an integer has no negative zero, and 1e-400 is too small for a double and becomes 0.0
    // without an error.
    EXPECT_EQ(base::json::write_compact(base::json::read_text<Raw>(
                  R"([0,-0,-5,18446744073709551615,-9223372036854775808,1.0,1e2,1e-400,0.1])")),
              "[0,-0.0,-5,18446744073709551615,-9223372036854775808,1.0,100.0,0.0,0.1]");
}

TEST(JsonRead, MessagesTakeNumbersAsWrittenAndKeepWhatNoTypeHolds) {
    // -0 is the integer 0; what no native type holds keeps its text, written back unchanged.
    EXPECT_EQ(base::json::write_compact(base::json::read_message(
                  R"([0,-0,-5,18446744073709551616,-9223372036854775809,1e400,-1E+400,1.5,1e-400,-0.0])")),
              "[0,0,-5,18446744073709551616,-9223372036854775809,1e400,-1E+400,1.5,0.0,-0.0]");
    // The text of an oversized number also survives inside nested objects and arrays.
    EXPECT_EQ(base::json::write_compact(base::json::read_message(R"({"a":{"b":[1e999]}})")), R"({"a":{"b":[1e999]}})");
    // What is not JSON is still refused, with the reader's texts.
    for (const auto& [text, error] : {std::pair{"[1.]", "invalid number at line 1 column 4"},
                                      std::pair{"1e", "EOF while parsing a value at line 1 column 2"},
                                      std::pair{"{} x", "trailing characters at line 1 column 4"}}) {
        try {
            (void)base::json::read_message(text);
            ADD_FAILURE() << text;
        } catch (const ReadError& e) {
            EXPECT_STREQ(e.what(), error);
        }
    }
    // Tracker replies keep their own rule.
    EXPECT_EQ(text_error<Raw>("1e400"), "number out of range at line 1 column 5");
}

TEST(JsonRead, ALongStringFoundIsNamedByItsStartAndLengthNotCarried) {
    // The shown part may take up to 256 bytes. The two-byte character after the 255 would begin at
    // byte 256 and be split by a cut there, so the cut falls before it.
    const std::string start(255, 's');
    // Cut before a character, never inside one.
    const std::string text = start + "\xC3\xA9" + std::string(1 << 20, 's');
    const std::string message = R"({"id":"a","count":")" + text + "\"}";
    // Left out are the 2 bytes of the split-prone character and the 1048576 that follow: 1048578.
    const std::string found = "invalid type: string \"" + start + "\"\u2026[+1048578 bytes], expected i64";
    EXPECT_EQ(value_error<Probe>(base::json::read_message(message)), found);
    // The column is the end of the string token: 18 bytes up to the colon after "count", two
    // quotes and 1048833 bytes of text make 1048853.
    EXPECT_EQ(text_error<Probe>(message), found + " at line 1 column 1048853");
    // Exactly 256 bytes still fit, so nothing is cut and no byte count is added.
    const std::string longest(256, 's');
    EXPECT_EQ(value_error<Probe>(Raw{{"id", "a"}, {"count", longest}}),
              "invalid type: string \"" + longest + "\", expected i64");
}

TEST(JsonRead, NumbersBeyondADoubleAreTooLargeOrZeroByWhereTheirDigitsStand) {
    // Beyond a double above, kept as written; below, the nearest double is zero.
    const std::string million(1'000'000, '1');
    // Size is judged by digits and exponent together. 0.001e400 is 1e397, too large for a double,
    // so its text is kept; 0.0001e-400 is 1e-404 and becomes zero. With only zero digits the
    // result is zero whatever the exponent, and an exponent too long for a 64-bit integer must
    // still be handled. 2e-324 lies below half of the smallest positive double, so it rounds to
    // zero.
    const struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"2e-324", "0.0"},
        {"-2e-324", "-0.0"},
        {"0.0001e-400", "0.0"},
        {"0.0000e999999999999999999999", "0.0"},
        {"123456789012345678901234567890e300", "123456789012345678901234567890e300"},
        {"0.001e400", "0.001e400"},
        {"0.001e-99999999999999999999999", "0.0"},
        {"1" + std::string(400, '0') + ".5", "1" + std::string(400, '0') + ".5"},
        {"0." + std::string(400, '0') + "1", "0.0"},
        // Millions of digits are read where they are.
        {"0." + million, "0.1111111111111111"},
        {"-0." + million + "e1", "-1.1111111111111112"},
    };
    for (const auto& c : cases) {
        // The failure message shows only 40 characters, because two of the texts have a million
        // digits.
        EXPECT_EQ(base::json::write_compact(base::json::read_message(c.text)), c.written) << c.text.substr(0, 40);
    }
    // Read as tracker text, the same number is refused, with the column at the end of its 9 bytes.
    EXPECT_EQ(text_error<Raw>("0.001e400"), "number out of range at line 1 column 9");
    EXPECT_EQ(base::json::write_compact(base::json::read_text<Raw>("0.001e-400")), "0.0");
}

TEST(JsonRead, FieldsRefuseNumbersKeptAsTextByTheirKind) {
    struct Case {
        std::string message;
        std::string error;
    };
    // The way a number is written decides its kind. Plain digits outside the i64 range are an
    // integer with an invalid value, however long; an exponent makes it a floating point number
    // and so an invalid type. Where a string or a list is expected, the integer too is an invalid
    // type. Under a key that is not in the table, 1e400 does no harm.
    const Case cases[] = {
        {R"({"id":"a","count":-0})", "no error"},
        {R"({"id":"a","count":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"id":"a","count":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected i64"},
        {R"({"id":"a","count":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected i64"},
        {R"({"id":"a","count":1e400})", "invalid type: floating point `1e400`, expected i64"},
        {R"({"id":"a","title":-1E400})", "invalid type: floating point `-1E400`, expected a string"},
        {R"({"id":-0})", "invalid type: integer `0`, expected a string"},
        {R"({"id":"a","tags":123456789012345678901234567890})",
         "invalid type: integer `123456789012345678901234567890`, expected a sequence"},
        {R"({"id":"a","ignored":1e400})", "no error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error<Probe>(base::json::read_message(c.message)), c.error) << c.message;
    }
    // The "no error" above does not show the value, so this confirms that -0 arrives as the
    // integer 0.
    EXPECT_EQ(base::json::read_value<Probe>(base::json::read_message(R"({"id":"a","count":-0})")).count, 0);
}

TEST(JsonRead, NestingLimitCountsArraysAndObjectsRead) {
    // 127 open arrays are the most that can be read; the 128th opening bracket is the failure
    // point, hence column 128.
    const std::string deepest_allowed = std::string(127, '[') + std::string(127, ']');
    EXPECT_NO_THROW(base::json::read_text<Raw>(deepest_allowed));
    const std::string too_deep = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(text_error<Raw>(too_deep), "recursion limit exceeded at line 1 column 128");
    // The list type's own bracket counts towards the same limit, so reading into a typed list
    // gains no extra level.
    EXPECT_EQ(text_error<std::vector<Raw>>(too_deep), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonRead, RawObjectsKeepKeyOrderAndALaterRepeatTakesTheFirstPlace) {
    // The repeated "z" keeps its first place but takes the last value, 3.
    EXPECT_EQ(base::json::write_compact(base::json::read_text<Raw>(R"({"z":1,"a":2,"z":3})")), R"({"z":3,"a":2})");
    std::string many = "{";
    for (int n = 0; n < 40; ++n) {
        many += fmt::format("\"k{}\":{},", n, n);
    }
    many += R"("k3":"again"})";
    // 41 entries were written but "k3" comes twice, so the size stays 40 and the later "again"
    // wins.
    const Raw value = base::json::read_text<Raw>(many);
    EXPECT_EQ(value.size(), 40u);
    EXPECT_EQ(value["k3"], "again");
    EXPECT_EQ(value.begin().key(), "k0");
}

TEST(JsonRead, ListsOfRecords) {
    // The two elements use both forms of a Pair, object and array, in one list.
    const auto pairs = base::json::read_text<std::vector<Pair>>(R"( [ {"first":"a","second":"b"}, ["c","d"] ] )");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second, "d");
    // The wrong container is refused before its opening brace is taken, so no byte has been
    // counted and the column is 0.
    EXPECT_EQ(text_error<std::vector<Pair>>(R"({"first":"a"})"),
              "invalid type: map, expected a sequence at line 1 column 0");
    // The second record is found incomplete only at its closing brace, byte 41.
    EXPECT_EQ(text_error<std::vector<Pair>>(R"([{"first":"a","second":"b"},{"first":"c"}])"),
              "missing field `second` at line 1 column 41");
}

TEST(JsonRead, ParsedValuesFollowTheSameRulesWithoutPositions) {
    struct Case {
        Raw value;
        std::string error;
    };
    // A parsed array has a known length, so three elements give "invalid length 3", where the same
    // text read directly stops at the third element with "trailing characters".
    const Case cases[] = {
        {Raw::object(), "missing field `first`"},
        {Raw::parse(R"({"first":"a","second":null})"), "invalid type: null, expected a string"},
        {Raw::parse(R"({"first":"a","second":1.5})"), "invalid type: floating point `1.5`, expected a string"},
        {Raw::parse(R"(["a"])"), "invalid length 1, expected struct Pair with 2 elements"},
        {Raw::parse(R"(["a","b","c"])"), "invalid length 3, expected fewer elements in array"},
        {Raw(true), "invalid type: boolean `true`, expected struct Pair"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_error<Pair>(c.value), c.error) << c.value.dump();
    }
    EXPECT_EQ(value_error<Probe>(Raw::parse(R"({"id":"a","count":9223372036854775808})")),
              "invalid value: integer `9223372036854775808`, expected i64");
    // Text read as a Raw first has already collapsed a repeated key to its last value.
    EXPECT_EQ(base::json::read_value<Pair>(base::json::read_text<Raw>(R"({"first":"a","second":"b","first":"c"})")).first,
              "c");
    // Read straight into the record, the repeat is still visible and refused, even though both
    // values are "a".
    EXPECT_EQ(text_error<Pair>(R"({"first":"a","second":"b","first":"a"})"), "duplicate field `first` at line 1 column 33");
    const auto p = base::json::read_value<Probe>(Raw::parse(R"({"id":"a","title":null,"value":[1,"x"]})"));
    EXPECT_EQ(p.title, "");
    EXPECT_EQ(base::json::write_compact(p.value), R"([1,"x"])");
}

TEST(JsonWrite, RulesDecideWhichKeysAreWritten) {
    Probe p;
    p.id = "a";
    // Absent "note" and empty "tags" and "verb" are left out, while absent "when" and "inner" are
    // written as null.
    EXPECT_EQ(base::json::write_compact(base::json::to_value(p)),
              R"({"id":"a","title":"","count":0,"when":null,"value":null,"inner":null})");
    p.when = 5;
    // An empty string is still a present value, so "note" is now written; its rule looks at
    // absence, not at emptiness.
    p.note = "";
    p.tags = {"t"};
    p.inner = probe::Inner{"n", true};
    p.verb = "depends on";
    EXPECT_EQ(base::json::write_compact(base::json::to_value(p)),
              R"({"id":"a","title":"","count":0,"when":5,"note":"","tags":["t"],"value":null,)"
              R"("inner":{"name":"n","flag":true},"verb":"depends on"})");
}

TEST(JsonWrite, EveryKeyFormWritesWhatTheRulesWouldLeaveOut) {
    // A list is passed to show that the form reaches the records inside it.
    const std::vector<Probe> empty(1, Probe{.id = "a"});
    EXPECT_EQ(base::json::write_compact(base::json::to_value_every_key(empty)),
              R"([{"id":"a","title":"","count":0,"when":null,"note":null,"tags":[],"value":null,"inner":null,"verb":""}])");
    // What is there is written as the record's own form writes it.
    const Probe full{.id = "b", .note = "n", .tags = {"t"}, .verb = "v"};
    // Holds because the fields that may be omitted are filled in, while the absent "when" and
    // "inner" are written as null in both forms.
    EXPECT_EQ(base::json::to_value_every_key(full), base::json::to_value(full));
}

TEST(JsonWrite, PrettyLayout) {
    const Raw value = base::json::read_text<Raw>(R"({"a":[1,2.5,{"b":[]}],"c":{},"d":"x\ny","e":[[]]})");
    // Nesting adds two spaces a level, but an empty array or object stays on one line, also inside
    // another array.
    EXPECT_EQ(base::json::write_pretty(value),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    2.5,\n"
              "    {\n"
              "      \"b\": []\n"
              "    }\n"
              "  ],\n"
              "  \"c\": {},\n"
              "  \"d\": \"x\\ny\",\n"
              "  \"e\": [\n"
              "    []\n"
              "  ]\n"
              "}");
    EXPECT_EQ(base::json::write_pretty(Raw::array()), "[]");
    EXPECT_EQ(base::json::write_pretty(std::vector<Pair>{{"a", "b"}}),
              "[\n  {\n    \"first\": \"a\",\n    \"second\": \"b\"\n  }\n]");
    // A list, written an element at a time, reads as its whole value would.
    const std::vector<Probe> lists[] = {{}, {Probe{.id = "a"}}, {Probe{.id = "a", .tags = {"t", "u"}}, Probe{.id = "b"}}};
    for (const auto& list : lists) {
        EXPECT_EQ(base::json::write_pretty(list), base::json::write_pretty(base::json::to_value(list)));
    }
}

TEST(JsonWrite, NumbersAndStrings) {
    struct Case {
        Raw value;
        std::string text;
    };
    // Doubles stay distinguishable from integers: 1.0 keeps its ".0". Plain notation runs from
    // 0.00001 up to 1e15; 0.000001 and 1e16 switch to an exponent. NaN has no JSON form and
    // becomes null. In strings the control bytes below 0x20 are escaped but 0x7f is written as it
    // is, and an invalid byte is replaced by U+FFFD.
    const Case cases[] = {
        {Raw(1e20), "1e20"},
        {Raw(1.5e-7), "1.5e-7"},
        {Raw(1.0), "1.0"},
        {Raw(-0.0), "-0.0"},
        {Raw(0.1), "0.1"},
        {Raw(0.00001), "0.00001"},
        {Raw(0.000001), "1e-6"},
        {Raw(1e15), "1000000000000000.0"},
        {Raw(1e16), "1e16"},
        {Raw(123.456), "123.456"},
        {Raw(1.2345678901234568e20), "1.2345678901234568e20"},
        {Raw(std::numeric_limits<double>::quiet_NaN()), "null"},
        {Raw(std::int64_t{-3}), "-3"},
        {Raw(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f")), R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
                                                             "\x7f\""},
        {Raw(std::string("caf\xc3\xa9 \xff!")), "\"caf\xc3\xa9 \xef\xbf\xbd!\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::json::write_compact(c.value), c.text);
    }
}

TEST(JsonWrite, RecordsReadBackEqual) {
    // "verb" is left empty on purpose of the comparison: it is written when set but not read, so
    // it would be lost on the way back.
    Probe p;
    p.id = "x";
    p.title = "t";
    p.count = -1;
    p.when = 1714550400000;
    p.tags = {"a"};
    p.value = base::json::read_text<Raw>(R"({"b":1,"a":[true,null,"s",2.5]})");
    p.inner = probe::Inner{"i", true};
    const auto back = base::json::read_text<Probe>(base::json::write_pretty(p));
    // Probe has no equality operator, so the two are compared through their written form.
    EXPECT_EQ(base::json::write_compact(base::json::to_value(back)), base::json::write_compact(base::json::to_value(p)));
}

TEST(JsonLogSummary, ValuesInTableOrderThenFlagsAndNoFreeText) {
    // Arguments read into a Call, and the summary they give.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"id":"A-1","title":"SECRET"})", "id=A-1 has_body=false has_note=false"},
        {R"({"id":"A-1","title":"SECRET","body":"SECRET","note":"SECRET","top":5,"ids":["a","b"],"project_name":"P"})",
         "id=A-1 top=5 ids=2 project=P has_body=true has_note=true"},
        {R"({"id":"a b=c","title":"","body":"","note":"","top":0,"ids":[]})",
         "id=a b=c top=0 ids=0 has_body=true has_note=false"},
        {R"({"id":"A-1","title":"","body":null,"top":null,"ids":null})", "id=A-1 has_body=false has_note=false"},
    };
    for (const auto& [arguments, summary] : rows) {
        EXPECT_EQ(base::json::log_summary(base::json::read_text<probe::Call>(arguments)), summary) << arguments;
    }
    // Probe's table gives no field a log rule, so the summary is empty although values are set.
    EXPECT_EQ(base::json::log_summary(Probe{.id = "a", .title = "t", .note = "n"}), "");
    // A long value shows its start and what is left out, never cutting a
    // character.
    const std::string start(255, 'i');
    EXPECT_EQ(base::json::log_summary(probe::Call{.id = start + "\xC3\xA9" + std::string(1 << 20, 'i')}),
              "id=" + start + "\u2026[+1048578 bytes] has_body=false has_note=false");
    // At exactly 256 bytes the id is still shown in full.
    EXPECT_EQ(base::json::log_summary(probe::Call{.id = std::string(256, 'i')}),
              "id=" + std::string(256, 'i') + " has_body=false has_note=false");
}

}  // namespace
