/*
 * Checks which sprint is chosen as the current one and how the number at the end of a name is
 * read. A flagged sprint wins, then the first whose start and finish enclose the given time, then
 * the best by trailing number and finish. The time is an argument, so the tables do not depend on
 * the clock; one test at the end reads the real one.
 */
#include "quarnet/sprint_resolution.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using quarnet::models::Sprint;
using quarnet::sprint_resolution::determine_current_sprint;
using quarnet::sprint_resolution::trailing_number;

TEST(TrailingNumber, DigitsAtTheEnd) {
    // -1 stands for no number. Overflow goes by value, not by the count of digits: twenty zeros
    // and 42 still give 42, while one more than the int64 maximum gives -1. Non-ASCII digits do
    // not count, and one at the end hides the 1 before it.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"Sprint 10", 10},
        {"Sprint 007", 7},
        {"Backlog", -1},
        {"", -1},
        {"Sprint 3 ", -1},
        {"42", 42},
        {"S" + std::string(20, '9'), -1},
        {"S" + std::string(20, '0') + "42", 42},
        {"S9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"S9223372036854775808", -1},
        {"Sprint \xD9\xA3", -1},   // ARABIC-INDIC DIGIT THREE
        {"Sprint 1\xD9\xA3", -1},
    };
    for (const auto& [name, number] : cases) {
        EXPECT_EQ(trailing_number(name), number) << name;
    }
}

Sprint sprint(std::string name, std::optional<std::int64_t> start = {}, std::optional<std::int64_t> finish = {},
              bool current = false) {
    Sprint s;
    // Copies the name, so it has to come before the move below.
    s.id = name;
    s.name = std::move(name);
    s.start = start;
    s.finish = finish;
    s.is_current = current;
    return s;
}

struct CurrentCase {
    const char* what;
    std::vector<Sprint> sprints;
    std::int64_t now;
    int chosen;  // index into sprints, -1 for none
};

TEST(CurrentSprint, FlagThenWindowThenOrdering) {
    // The names steer the fallback: A has no number, so Sprint 1 beats it unless the window of A
    // counts. Both ends of a window are inclusive. The number is compared before the finish, so
    // Sprint 3 beats its numberless rival that has a finish.
    const CurrentCase cases[] = {
        {"empty", {}, 50, -1},
        {"highest trailing number", {sprint("Sprint 9"), sprint("Sprint 10"), sprint("Sprint 2")}, 50, 1},
        {"no digits come last", {sprint("Backlog"), sprint("Sprint 1")}, 50, 1},
        {"a trailing blank leaves no number",
         {sprint("Sprint 3"), sprint("Sprint 3 ", std::nullopt, 100)}, 500, 0},
        {"with a finish before without", {sprint("Sprint 5"), sprint("Sprint 5", std::nullopt, 10)}, 500, 1},
        {"later finish first", {sprint("Sprint 5", {}, 10), sprint("Sprint 5", {}, 20)}, 500, 1},
        {"equal finishes keep input order", {sprint("Sprint 5", {}, 20), sprint("Sprint 5", {}, 20)}, 500, 0},
        {"flag beats an earlier window", {sprint("A", 10, 100), sprint("B", {}, {}, true)}, 50, 1},
        {"first window wins", {sprint("Sprint 9"), sprint("A", 10, 100), sprint("B", 10, 100)}, 50, 1},
        {"now at the start", {sprint("Sprint 9"), sprint("A", 50, 100)}, 50, 1},
        {"now at the finish", {sprint("Sprint 9"), sprint("A", 10, 50)}, 50, 1},
        {"start 0 is unset", {sprint("A", 0, 100), sprint("Sprint 1")}, 50, 1},
        {"absent start is unset", {sprint("A", {}, 100), sprint("Sprint 1")}, 50, 1},
        {"now 0 is in no window", {sprint("Sprint 1", 1, 100), sprint("Sprint 2", -10, 10)}, 0, 1},
    };
    for (const auto& c : cases) {
        const Sprint* chosen = determine_current_sprint(c.sprints, c.now);
        if (c.chosen < 0) {
            EXPECT_EQ(chosen, nullptr) << c.what;
        } else {
            // Compares addresses, because the two sprints in the case of equal finishes are equal
            // by value.
            EXPECT_EQ(chosen, &c.sprints[c.chosen]) << c.what;
        }
    }
}

TEST(CurrentSprint, TheCallersListIsNotReordered) {
    const std::vector<Sprint> sprints = {sprint("Sprint 1"), sprint("Sprint 3"), sprint("Sprint 2")};
    const auto copy = sprints;
    EXPECT_EQ(determine_current_sprint(sprints, 5), &sprints[1]);
    EXPECT_EQ(sprints, copy);
}

TEST(CurrentSprint, NowReadsTheClock) {
    // Open encloses any time from 1 up; if its window were missed, Sprint 9 would win on its
    // number.
    const std::vector<Sprint> sprints = {sprint("Sprint 9"), sprint("Open", 1, std::numeric_limits<std::int64_t>::max())};
    EXPECT_EQ(quarnet::sprint_resolution::determine_current_sprint_now(sprints), &sprints[1]);
}

}  // namespace
