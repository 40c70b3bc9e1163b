/*
 * Picks one sprint from a list in three passes, from the strongest evidence to the weakest: a
 * flag, a date window, then a ranking by the number that ends the name. The result points into the
 * caller's span, so it is valid only as long as that storage. The clock is read only in the
 * wrapper at the end, which leaves the choice itself dependent on its arguments alone.
 */
#include "quarnet/sprint_resolution.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

namespace quarnet::sprint_resolution {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool window_contains(const models::Sprint& sprint, std::int64_t now) {
    return sprint.start && sprint.finish && *sprint.start > 0 && *sprint.finish > 0 && *sprint.start <= now &&
           now <= *sprint.finish;
}

}  // namespace

std::int64_t trailing_number(std::string_view name) {
    std::size_t first = name.size();
    while (first > 0 && is_ascii_digit(name[first - 1])) {
        --first;
    }
    if (first == name.size()) {
        return -1;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (std::size_t i = first; i < name.size(); ++i) {
        const int digit = name[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. After
        // 922337203685477580 a digit 7 still fits, while an 8 returns -1.
        if (value > (kMax - digit) / 10) {
            return -1;
        }
        value = value * 10 + digit;
    }
    return value;
}

const models::Sprint* determine_current_sprint(std::span<const models::Sprint> sprints, std::int64_t now) {
    if (sprints.empty()) {
        return nullptr;
    }
    for (const auto& sprint : sprints) {
        if (sprint.is_current) {
            return &sprint;
        }
    }
    for (const auto& sprint : sprints) {
        if (window_contains(sprint, now)) {
            return &sprint;
        }
    }

    struct Ranked {
        std::int64_t number;
        const models::Sprint* sprint;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(sprints.size());
    for (const auto& sprint : sprints) {
        ranked.push_back({trailing_number(sprint.name), &sprint});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        // A name without a usable number carries -1 and so ranks below a real 0.
        if (a.number != b.number) {
            return a.number > b.number;
        }
        const auto& fa = a.sprint->finish;
        const auto& fb = b.sprint->finish;
        if (fa.has_value() != fb.has_value()) {
            return fa.has_value();
        }
        // Equal or two missing finishes compare as equivalent, which the sort requires, and its
        // stability then keeps input order.
        return fa && *fa > *fb;
    });
    return ranked.front().sprint;
}

const models::Sprint* determine_current_sprint_now(std::span<const models::Sprint> sprints) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return determine_current_sprint(sprints, std::max<std::int64_t>(since_epoch, 0));
}

}  // namespace quarnet::sprint_resolution
