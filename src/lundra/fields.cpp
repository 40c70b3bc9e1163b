/*
 * Turns a YAML mapping of settings into calls of `take`, one for each known key, in document
 * order. Errors are raised as they are met, so `take` may already have received earlier fields
 * when a later one is refused.
 */
#include "lundra/fields.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/yaml.hpp"

namespace lundra::fields {
namespace {

const char* kind_name(const base::yaml::Node& node) {
    return node.is_sequence() ? "a sequence" : node.is_mapping() ? "a mapping" : "a scalar";
}

}  // namespace

void read(std::string_view text, std::span<const std::string_view> known,
          const std::function<void(std::string_view key, std::string& value)>& take) {
    base::yaml::Node root = base::yaml::parse_document(text);
    // Has to come before the mapping test, which would otherwise refuse an empty document for
    // being a scalar.
    if (root.is_empty_plain()) return;
    if (!root.is_mapping()) {
        throw base::Error(fmt::format("expected a mapping of settings at line {} column {}, found {}", root.line,
                                      root.column, kind_name(root)));
    }
    std::set<std::string, std::less<>> seen;
    for (base::yaml::Entry& entry : root.entries) {
        if (!entry.key.is_scalar()) {
            throw base::Error(fmt::format("expected a string key at line {} column {}, found {}", entry.key.line,
                                          entry.key.column, kind_name(entry.key)));
        }
        const std::string& key = entry.key.text;
        // Checked before unknown keys are skipped, so a repeated key is refused even when nothing
        // reads it.
        if (!seen.insert(key).second) throw base::Error(fmt::format("duplicate field `{}`", key));
        // Skipped before the value is examined, so an unknown key may hold a sequence or a mapping
        // without causing an error.
        if (std::find(known.begin(), known.end(), key) == known.end()) continue;
        if (!entry.value.is_scalar()) {
            throw base::Error(fmt::format("field `{}` at line {} must be a string, found {}", key, entry.value.line,
                                          kind_name(entry.value)));
        }
        take(key, entry.value.text);
    }
}

}  // namespace lundra::fields
