// Every writer of quoted text escapes as one of the two forms: JSON (the
// writer, JSON log lines) and the debug form (debug_quote, text log lines,
// a string a reading error names).

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct EscapeRow {
    std::string text;
    std::string json;
    std::string debug;
};

const EscapeRow escape_rows[] = {
    {R"(say "hi" \ o)", R"(say \"hi\" \\ o)", R"(say \"hi\" \\ o)"},
    {"\b\f\n\r\t", R"(\b\f\n\r\t)", R"(\u{8}\u{c}\n\r\t)"},
    {std::string("a\0b", 3), R"(a\u0000b)", R"(a\0b)"},
    {"\x01\x1b[31m\x1f", R"(\u0001\u001b[31m\u001f)", R"(\u{1}\u{1b}[31m\u{1f})"},
    // DEL and the C1 controls (here U+0085 and U+009B, the 8-bit CSI) are
    // JSON's to carry, and the debug form's to show.
    {"\x7f|\xc2\x85|\xc2\x9b", "\x7f|\xc2\x85|\xc2\x9b", R"(\u{7f}|\u{85}|\u{9b})"},
    {"\xc2\xa0 \xc3\xa9 \xe2\x9c\x93", "\xc2\xa0 \xc3\xa9 \xe2\x9c\x93", "\xc2\xa0 \xc3\xa9 \xe2\x9c\x93"},
    {"", "", ""},
};

// The one event of `value` under `format`, as written.
std::string logged(const std::string& value, base::log::Format format) {
    auto sink = std::make_shared<base::log::CaptureSink>();
    const base::log::ScopedLogger scope(base::log::Config{*base::log::Filter::parse("t=info"), format, false, sink,
                                                          nullptr});
    base::log::info("t", "m", {{"v", value}});
    return sink->text();
}

TEST(Escaping, EveryWriterWritesOneOfTheTwoForms) {
    for (const auto& row : escape_rows) {
        SCOPED_TRACE(base::text::debug_quote(row.text));
        const std::string json = "\"" + row.json + "\"";
        const std::string debug = "\"" + row.debug + "\"";
        std::string appended = "<";
        base::text::append_escaped(appended, row.text, base::text::Escapes::json);
        EXPECT_EQ(appended, "<" + row.json);
        appended = "<";
        base::text::append_escaped(appended, row.text, base::text::Escapes::debug);
        EXPECT_EQ(appended, "<" + row.debug);

        EXPECT_EQ(base::json::write_compact(base::json::Raw(row.text)), json);
        EXPECT_EQ(base::json::write_compact(base::json::Raw{{row.text, 1}}), "{" + json + ":1}");
        const std::string line = logged(row.text, base::log::Format::json);
        EXPECT_NE(line.find(",\"v\":" + json + "}"), std::string::npos) << line;
        // What is written reads back as the text.
        EXPECT_EQ(nlohmann::json::parse(line)["fields"]["v"], row.text);

        EXPECT_EQ(base::text::debug_quote(row.text), debug);
        EXPECT_TRUE(logged(row.text, base::log::Format::text).ends_with(" m v=" + debug + "\n"));
        try {
            base::json::read_value<std::int64_t>(base::json::Raw(row.text));
            ADD_FAILURE() << "read";
        } catch (const base::json::ReadError& error) {
            EXPECT_EQ(std::string(error.what()), "invalid type: string " + debug + ", expected i64");
        }
    }
}

// Invalid UTF-8 is JSON's to repair (as U+FFFD) and the debug form's to keep.
TEST(Escaping, InvalidUtf8IsRepairedInJsonOnly) {
    const std::string text = "a\xff\"";
    EXPECT_EQ(base::json::write_compact(base::json::Raw(text)), "\"a\xEF\xBF\xBD\\\"\"");
    EXPECT_EQ(base::text::debug_quote(text), "\"a\xff\\\"\"");
}

}  // namespace
