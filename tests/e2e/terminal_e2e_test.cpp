// What the tracker sends reaches the terminal with its controls made visible;
// JSON output keeps the JSON writer's own escapes.

#include <gtest/gtest.h>

#include "e2e/e2e_home.hpp"
#include "support/fake_tracker.hpp"

namespace {

using qorm_test::E2eHome;
using support::Match;
using support::Reply;

// OSC 52 (writes the clipboard), BEL, CR (overwrites the line) and the C1 CSI.
constexpr std::string_view kHostile = "fix\x1b]52;c;cHduZWQ=\a\rFAKE\xc2\x9b" "31m";
constexpr std::string_view kHostileJson = R"(fix\u001b]52;c;cHduZWQ=\u0007\rFAKE\u009b31m)";
// Each control becomes \x and two hex digits of its code point, so c2 9b shows as \x9b and not as
// two escapes.
constexpr std::string_view kShown = R"(fix\x1b]52;c;cHduZWQ=\x07\x0dFAKE\x9b31m)";

bool has_raw_controls(std::string_view text) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and count
    // as below 0x20. Tab and line end pass, as normal output uses them. The C1 controls are c2 80
    // to c2 9f in UTF-8; c2 a0 is already past them.
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f) return true;
        if (byte == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) <= 0x9f) return true;
    }
    return false;
}

struct Hostile {
    support::FakeTracker tracker;
    E2eHome home;
    Hostile() {
        home.write_instance("work", tracker.base_url(), "perm:abcdefghijklmnop");
        home.write_pointer("work");
        tracker.on("GET", "/api/issues",
                   Reply::json(200, fmt::format(R"([{{"idReadable":"P-1","summary":"{}"}}])", kHostileJson)),
                   Match::path);
        // Answers whatever is asked below a single issue with an empty list.
        tracker.on("GET", "/api/issues/", Reply::json(200, "[]"), Match::prefix);
    }
};

TEST(TerminalE2e, ListAndSearchShowTrackerControlsAsEscapes) {
    Hostile q;
    const auto list = q.home.run({"list"});
    EXPECT_EQ(list.code, 0) << list.err;
    EXPECT_FALSE(has_raw_controls(list.out)) << list.out;
    EXPECT_NE(list.out.find(kShown), std::string::npos) << list.out;
    // The frame is measured on what is shown.
    const std::size_t first_line = list.out.find('\n');
    const std::size_t row = list.out.find(kShown);
    // Both widths are in bytes, which works because the escapes are plain ASCII. ESC is one byte
    // but shows as the four of \x1b, so padding computed from the raw text would make this row
    // longer than the frame.
    const std::size_t row_start = list.out.rfind('\n', row) + 1;
    EXPECT_EQ(list.out.find('\n', row) - row_start, first_line);

    const auto search = q.home.run({"search", "x"});
    EXPECT_EQ(search.code, 0) << search.err;
    EXPECT_EQ(search.out, fmt::format("P-1\t{}\n", kShown));

    const auto json = q.home.run({"search", "x", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find(R"(fix\u001b]52;c;cHduZWQ=\u0007\rFAKE)"), std::string::npos) << json.out;
    // \x is no escape in JSON, so the terminal's form must not get in here.
    EXPECT_EQ(json.out.find(R"(\x1b)"), std::string::npos);
}

TEST(TerminalE2e, ErrorBodiesAndQuotedValuesShowControlsAndNulBytes) {
    Hostile q;
    // This answer has to win over the list set for the same path in the constructor. The length 5
    // keeps the NUL, at which a plain literal would end.
    q.tracker.on("GET", "/api/issues", Reply::status(500, std::string(kHostile) + std::string("\0tail", 5)), Match::path);
    const auto result = q.home.run({"list"});
    EXPECT_EQ(result.code, 1);
    EXPECT_FALSE(has_raw_controls(result.err)) << result.err;
    EXPECT_NE(result.err.find(std::string(kShown) + "\\x00tail"), std::string::npos) << result.err;

    // A pointer that names an instance with a NUL byte (a YAML escape).
    qorm_test::write_text(q.home.pointer_file(), "default: \"a\\0b\"\n");
    const auto pointer = q.home.run({"open", "X-1"});
    EXPECT_EQ(pointer.code, 1);
    EXPECT_EQ(pointer.err, "Error: instance name 'a\\x00b' cannot be used in a file name\n");
}

}  // namespace
