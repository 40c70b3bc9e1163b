/*
 * Checks the text helpers behind the output: author names, custom field values, dates in both
 * directions, list tails and durations, along with the estimated end of a task. Most tests run a
 * table of inputs against exact strings. The field helpers build on each other, from the text of
 * one JSON value, through the text of one field with full names preferred, to the lookup of a
 * field by a list of names. Times are epoch milliseconds in UTC, and the tables press on the edges
 * of the supported range.
 */
#include "quarnet/output.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "quarnet/duration.hpp"

namespace {

using base::json::Raw;
using quarnet::models::Author;
using quarnet::models::CustomField;
namespace output = quarnet::output;

// Epoch milliseconds of 10000-01-01 00:00 UTC.
constexpr std::int64_t kYear10000 = 253402300800000;

// Only an empty string triggers the fallback. A single space counts as a name and is returned
// untrimmed.
TEST(AuthorName, FullNameThenLoginThenUnknown) {
    EXPECT_EQ(output::author_name(Author{"jo", "Jo Doe"}), "Jo Doe");
    EXPECT_EQ(output::author_name(Author{"jo", ""}), "jo");
    EXPECT_EQ(output::author_name(Author{"", ""}), "unknown");
    EXPECT_EQ(output::author_name(Author{"jo", " "}), " ");
}

TEST(Presentation, ByValueShape) {
    struct Case {
        std::string json;
        std::string text;
    };
    // An object gives its presentation if that is a non-empty string, then its name. An object
    // whose name is an empty string gives empty text, but when both are of another type, as with 3
    // and 4, the whole object is written as JSON. A plain string loses its quotes, and an array
    // stays JSON.
    const Case cases[] = {
        {"null", ""},
        {R"({"presentation":"","name":"High"})", "High"},
        {R"({"presentation":"2h","name":"x"})", "2h"},
        {R"({"name":""})", ""},
        {R"({"presentation":3,"name":4})", R"({"presentation":3,"name":4})"},
        {"42", "42"},
        {"1.5", "1.5"},
        {"true", "true"},
        {R"("plain")", "plain"},
        {R"([{"login":"a"},"b"])", R"([{"login":"a"},"b"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output::presentation(base::json::read_text<Raw>(c.json)), c.text) << c.json;
    }
}

TEST(CustomFieldValuePresentation, FullNamesFirstThenTheGenericText) {
    struct Case {
        std::string json;
        std::string text;
    };
    // Full names in an array are joined with a comma, skipping empty ones, so three entries give
    // two names. If no full name is found, the value is shown by the generic rules, which is why
    // the logins appear as raw JSON.
    const Case cases[] = {
        {R"([{"login":"a","fullName":"Ann"},{"fullName":""},{"login":"b","fullName":"Bo"}])", "Ann, Bo"},
        {R"([{"login":"a"},{"login":"b"}])", R"([{"login":"a"},{"login":"b"}])"},
        {R"({"fullName":"","name":"Ann A."})", "Ann A."},
        {R"({"login":"a","fullName":"Ann"})", "Ann"},
        {R"({"name":"Open"})", "Open"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output::custom_field_value_presentation(CustomField{"F", base::json::read_text<Raw>(c.json)}), c.text)
            << c.json;
    }
    // A bare string is not taken for an assignee name, even though it would be shown as text.
    EXPECT_TRUE(output::extract_assignee_names(Raw("Ann")).empty());
}

// The search goes through the wanted names first and the fields second, so State wins although
// Status is stored before it. Names match by exact case: state finds nothing and the search moves
// on to Status. No match gives an empty string.
TEST(CustomFieldPresentation, EarlierNameWinsOverEarlierField) {
    const std::vector<CustomField> fields = {
        {"Status", Raw::parse(R"({"name":"Waiting"})")},
        {"State", Raw::parse(R"({"name":"Open"})")},
    };
    EXPECT_EQ(output::custom_field_presentation(fields, {"State", "Status"}), "Open");
    EXPECT_EQ(output::custom_field_presentation(fields, {"state", "Status"}), "Waiting");
    EXPECT_EQ(output::custom_field_presentation(fields, {"Priority"}), "");
}

TEST(FormatMillis, DateAndMinuteInUtc) {
    struct Case {
        std::int64_t ms;
        std::string text;
    };
    // Zero and negative times count as unknown, which fits records whose missing date reads as 0.
    // Seconds are cut off, not rounded: 59,999 ms still shows minute 00. The last valid instant is
    // one millisecond before year 10000.
    const Case cases[] = {
        {0, "unknown-date"},
        {-5, "unknown-date"},
        {1, "1970-01-01 00:00"},
        {59'999, "1970-01-01 00:00"},
        {1714550400000 + 59'999, "2024-05-01 08:00"},
        {951782400000, "2000-02-29 00:00"},
        {kYear10000 - 1, "9999-12-31 23:59"},
        {kYear10000, "unknown-date"},
        {std::numeric_limits<std::int64_t>::max(), "unknown-date"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output::format_millis(c.ms), c.text) << c.ms;
    }
}

TEST(FormatYmdUtc, DayOfTheInstantRoundingDown) {
    struct Case {
        std::int64_t ms;
        std::optional<std::string> text;
    };
    // Unlike format_millis, this accepts zero and negative instants. Days round down, so -1 is the
    // last day of 1969 and not 1970-01-01. Year 0000 exists between 0001 and -0001, and outside
    // the years -9999 to 9999 there is no result.
    const Case cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {1714550400000, "2024-05-01"},
        {-62135596800000, "0001-01-01"},
        {-62135596800001, "0000-12-31"},
        {-62167219200001, "-0001-12-31"},
        {-377705116800000, "-9999-01-01"},
        {-377705116800001, std::nullopt},
        {kYear10000 - 1, "9999-12-31"},
        {kYear10000, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(output::format_ymd_utc(c.ms), c.text) << c.ms;
    }
}

TEST(ParseYmdToMsUtc, StrictDaysOnly) {
    struct Good {
        std::string text;
        std::int64_t ms;
    };
    // A leading plus is accepted and changes nothing. The last value is the first instant of year
    // 0000 minus one day.
    const Good good[] = {
        {"1970-01-02", 86'400'000},
        {"2024-02-29", 1709164800000},
        {"1969-12-31", -86'400'000},
        {"+2024-05-01", 1714521600000},
        {"-0001-12-31", -62167219200000 - 86'400'000},
    };
    for (const auto& c : good) {
        EXPECT_EQ(output::parse_ymd_to_ms_utc(c.text), c.ms) << c.text;
        // The formatter writes no plus sign, so that one input cannot come back as the same text.
        if (c.text.front() != '+') {
            EXPECT_EQ(output::format_ymd_utc(c.ms), c.text);
        }
    }
    // Refused are days that do not exist, missing zero padding, surrounding spaces, a time part, a
    // five-digit year and other separators.
    for (const std::string bad : {"2023-02-29", "2024-5-1", "2024-05-01 ", " 2024-05-01", "2024-05-01T00:00",
                                  "2024-13-01", "2024-04-31", "2024-00-10", "20240-01-01", "2024/05/01", ""}) {
        try {
            (void)output::parse_ymd_to_ms_utc(bad);
            // Without this line an input that was wrongly accepted would pass unnoticed, as the
            // check on the message runs only after a throw.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const base::Error& e) {
            EXPECT_EQ(std::string(e.what()), "expected YYYY-MM-DD, got `" + bad + "`");
        }
    }
}

// Asking for more items than there are returns the whole list, and asking for none returns an
// empty one.
TEST(Tail, LastItemsInOrder) {
    const std::vector<int> items = {1, 2, 3};
    EXPECT_EQ(output::tail(items, 2), (std::vector<int>{2, 3}));
    EXPECT_EQ(output::tail(items, 5), items);
    EXPECT_TRUE(output::tail(items, 0).empty());
}

TEST(HumanizeDuration, SixHourWorkingDays) {
    struct Case {
        std::int64_t seconds;
        std::string text;
    };
    // A day here is six hours, or 21600 seconds, so 24 hours read as 4d. Parts that are zero are
    // left out, as in 1d 1m, and leftover seconds are dropped: 3661 seconds add 1h 1m. Anything
    // under a minute, negative values included, gives 0m.
    const Case cases[] = {
        {0, "0m"},        {59, "0m"},         {60, "1m"},     {3600, "1h"},
        {21600, "1d"},    {21660, "1d 1m"},   {25200, "1d 1h"}, {86400, "4d"},
        {86400 + 3661, "4d 1h 1m"},           {-60, "0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarnet::duration::humanize_duration(std::chrono::seconds(c.seconds)), c.text) << c.seconds;
    }
}

// The estimate is divided by the minutes per day and rounded up to whole days, so 481 minutes at
// 480 a day take two. An estimate of zero has no end.
TEST(EstimatedEnd, WholeCalendarDaysAndNoEndOnOverflow) {
    using quarnet::duration::estimated_end_ms;
    constexpr std::int64_t day = 86'400'000;
    EXPECT_EQ(estimated_end_ms(0, 480, 480), day);
    EXPECT_EQ(estimated_end_ms(0, 481, 480), 2 * day);
    EXPECT_EQ(estimated_end_ms(day, 30, 0), 31 * day);  // a zero-minute day counts as one minute
    EXPECT_EQ(estimated_end_ms(0, 0, 480), std::nullopt);
    // Here the day count times 86,400,000 no longer fits in 64 bits.
    EXPECT_EQ(estimated_end_ms(0, std::numeric_limits<std::int64_t>::max(), 1), std::nullopt);
    // Here the length is a single day, but adding it to the start passes the maximum by exactly
    // one millisecond.
    EXPECT_EQ(estimated_end_ms(std::numeric_limits<std::int64_t>::max() - day + 1, 1, 480), std::nullopt);
}

}  // namespace
