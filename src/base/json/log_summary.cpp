// The one-line log summary of a record, from the log column of its field table.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"

namespace base::json::detail {

std::string log_text_of(std::string_view text) {
    return base::text::cut_to(text, 256);
}

std::string record_log_summary(const void* record, const RecordSpec& spec) {
    std::vector<std::string> items;
    // Values first, so the flags of free texts close the line.
    for (const bool flags : {false, true}) {
        for (const FieldSpec& field : spec.fields) {
            if (field.log_rule == LogRule::hidden || (field.log_rule != LogRule::value) != flags) continue;
            if (auto text = field.log_fn(record, field.log_rule)) {
                items.push_back(fmt::format("{}={}", field.log_key, *text));
            }
        }
    }
    return fmt::format("{}", fmt::join(items, " "));
}

}  // namespace base::json::detail
