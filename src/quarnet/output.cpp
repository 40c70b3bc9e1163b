/*
 * Turns field values and epoch times into short display text and parses a day back into
 * milliseconds. Field text passes from custom_field_presentation, which picks the field, to
 * custom_field_value_presentation, which prefers full names and falls back to presentation. The
 * date functions share integer calendar arithmetic on days counted from 1970-01-01, and no state
 * is kept between calls.
 */
#include "quarnet/output.hpp"

#include <fmt/format.h>

#include "base/error.hpp"

namespace quarnet::output {

namespace {

using base::json::Raw;

constexpr std::int64_t kMillisPerDay = 86'400'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
constexpr std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so a leap day falls at the very end and January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Integer division truncates toward zero, so negative years are shifted first to round down:
    // year -1 gives era -1 and year_of_era 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    // (153 * m + 2) / 5 is the number of days before month m counted from March: 31 for April (m =
    // 1), 61 for May (m = 2).
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. Day 1460 is the first 29 February of an era:
    // (1460 - 1) / 365 gives year 3, where a plain 1460 / 365 would give 4.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned mp = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 0 to 9 are March to December, and 10 and 11 are January and
    // February.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Rounds down where `/` truncates. For -1 ms, both floor_div steps of format_ymd_utc give -1,
// which is 1969-12-31; truncation would give 1970-01-01.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a % b < 0) != (b < 0)) ? q - 1 : q;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, as it indexes the table unchecked.
unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// The last second of the year 9999 and the first of the year -9999.
constexpr std::int64_t kLastSecond = days_from_civil(9999, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;
constexpr std::int64_t kFirstSecond = days_from_civil(-9999, 1, 1) * kSecondsPerDay;
static_assert(kLastSecond == 253402300799);

// The result points into `object`, so it lasts only as long as that value stays unchanged.
const std::string* string_member(const Raw& object, std::string_view key) {
    const auto hit = object.find(key);
    if (hit == object.end() || !hit->is_string()) {
        return nullptr;
    }
    return &hit->get_ref<const std::string&>();
}

void add_full_name(const Raw& value, std::vector<std::string>& out) {
    if (!value.is_object()) {
        return;
    }
    if (const std::string* name = string_member(value, "fullName"); name != nullptr && !name->empty()) {
        out.push_back(*name);
    }
}

}  // namespace

std::string author_name(const models::Author& author) {
    if (!author.full_name.empty()) {
        return author.full_name;
    }
    if (!author.login.empty()) {
        return author.login;
    }
    return "unknown";
}

std::string presentation(const Raw& value) {
    if (value.is_null()) {
        return "";
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_object()) {
        if (const std::string* text = string_member(value, "presentation"); text != nullptr && !text->empty()) {
            return *text;
        }
        // Unlike "presentation", an empty "name" is accepted and gives "" instead of falling
        // through to JSON.
        if (const std::string* name = string_member(value, "name"); name != nullptr) {
            return *name;
        }
    }
    return base::json::write_compact(value);
}

std::vector<std::string> extract_assignee_names(const Raw& value) {
    std::vector<std::string> names;
    if (value.is_array()) {
        for (const Raw& item : value) {
            add_full_name(item, names);
        }
    } else {
        add_full_name(value, names);
    }
    return names;
}

// Once an array yields one full name, its elements without one are silently left out of the text.
std::string custom_field_value_presentation(const models::CustomField& field) {
    const std::vector<std::string> names = extract_assignee_names(field.value);
    if (names.empty()) {
        return presentation(field.value);
    }
    return fmt::format("{}", fmt::join(names, ", "));
}

std::string custom_field_presentation(const std::vector<models::CustomField>& fields,
                                      const std::vector<std::string>& names) {
    // Names form the outer loop, so their order beats the order of the fields. The first match
    // ends the search even when its text is empty.
    for (const std::string& name : names) {
        for (const models::CustomField& field : fields) {
            if (field.name == name) {
                return custom_field_value_presentation(field);
            }
        }
    }
    return "";
}

std::string format_millis(std::int64_t ms) {
    if (ms <= 0 || ms / 1000 > kLastSecond) {
        return "unknown-date";
    }
    const std::int64_t seconds = ms / 1000;
    const Civil date = civil_from_days(seconds / kSecondsPerDay);
    // For example, second 90061 is day 1 with 3661 seconds left, giving 1970-01-02 01:01.
    const std::int64_t in_day = seconds % kSecondsPerDay;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", date.year, date.month, date.day, in_day / 3600,
                       in_day % 3600 / 60);
}

std::optional<std::string> format_ymd_utc(std::int64_t ms) {
    const std::int64_t seconds = floor_div(ms, 1000);
    if (seconds < kFirstSecond || seconds > kLastSecond) {
        return std::nullopt;
    }
    const Civil date = civil_from_days(floor_div(seconds, kSecondsPerDay));
    const std::int64_t year = date.year;
    // The sign is printed apart because a width of 4 would count it, turning year -1 into "-001".
    return fmt::format("{}{:04}-{:02}-{:02}", year < 0 ? "-" : "", year < 0 ? -year : year, date.month, date.day);
}

std::int64_t parse_ymd_to_ms_utc(std::string_view text) {
    auto fail = [&]() -> std::int64_t { throw base::Error(fmt::format("expected YYYY-MM-DD, got `{}`", text)); };
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    // Gives -1 on a non-digit. It indexes `rest` unchecked, so it may run only after the length
    // test below.
    auto digits = [&](std::size_t at, std::size_t count) -> int {
        int value = 0;
        for (std::size_t n = at; n < at + count; ++n) {
            if (rest[n] < '0' || rest[n] > '9') {
                return -1;
            }
            value = value * 10 + (rest[n] - '0');
        }
        return value;
    };
    // The sign is already removed here, so a signed date has 11 characters in `text`.
    if (rest.size() != 10 || rest[4] != '-' || rest[7] != '-') {
        return fail();
    }
    const int year_digits = digits(0, 4);
    const int month = digits(5, 2);
    const int day = digits(8, 2);
    if (year_digits < 0 || month < 1 || month > 12 || day < 1) {
        return fail();
    }
    const std::int64_t year = negative ? -year_digits : year_digits;
    // Needs the month check above first. 2024-02-29 passes, 2023-02-29 is refused.
    if (static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month))) {
        return fail();
    }
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kMillisPerDay;
}

}  // namespace quarnet::output
