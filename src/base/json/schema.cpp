/*
 * Builds the JSON Schema of a record from its field table and lays the keywords out in a fixed
 * order. Each field that is read contributes a property; the finished object is then rebuilt in
 * keyword order, along with its property and item schemas. The root adds its title and dialect to
 * that result and is ordered once more.
 */
#include "base/json/schema.hpp"

#include <array>
#include <utility>

namespace base::json {
namespace {

constexpr std::array<std::string_view, 7> kLeading = {"$id", "$schema", "title", "description",
                                                      "type", "format", "properties"};
constexpr std::array<std::string_view, 2> kTrailing = {"$defs", "definitions"};

bool listed(std::string_view key) {
    for (auto k : kLeading) {
        if (k == key) return true;
    }
    for (auto k : kTrailing) {
        if (k == key) return true;
    }
    return false;
}

void order_keywords(Raw& schema);

void order_nested(Raw& schema) {
    if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
        for (auto& [name, sub] : props->items()) {
            order_keywords(sub);
        }
    }
    if (auto items = schema.find("items"); items != schema.end()) {
        order_keywords(*items);
    }
}

void order_keywords(Raw& schema) {
    if (!schema.is_object()) {
        return;
    }
    Raw out = Raw::object();
    for (auto key : kLeading) {
        if (auto it = schema.find(key); it != schema.end()) out[std::string(key)] = std::move(*it);
    }
    // Members moved out above keep their keys here with a null value, so listed keys must be
    // skipped or they would overwrite what was just placed.
    for (auto& [key, value] : schema.items()) {
        if (!listed(key)) out[key] = std::move(value);
    }
    for (auto key : kTrailing) {
        if (auto it = schema.find(key); it != schema.end()) out[std::string(key)] = std::move(*it);
    }
    order_nested(out);
    schema = std::move(out);
}

}  // namespace

namespace detail {

// A "type" of "string" becomes ["string", "null"], and one that is already a list gets "null" at
// its end.
Raw nullable(Raw schema) {
    auto type = schema.find("type");
    if (type == schema.end()) {
        return schema;  // admits any value, null among them
    }
    if (type->is_string()) {
        *type = Raw::array({*type, "null"});
    } else if (type->is_array()) {
        type->push_back("null");
    }
    return schema;
}

Raw record_schema(const RecordSpec& spec) {
    Raw schema{{"type", "object"}};
    for (const FieldSpec& f : spec.fields) {
        if (f.read == ReadRule::not_read) {
            continue;
        }
        Raw property = f.schema_fn();
        if (!f.description.empty()) {
            property["description"] = std::string(f.description);
        }
        if (f.read == ReadRule::optional) {
            property["default"] = nullptr;
        }
        schema["properties"][std::string(f.key)] = std::move(property);
        if (f.read == ReadRule::required) {
            // push_back turns the null that operator[] inserts into an array, so a record without
            // required fields has no "required" key.
            schema["required"].push_back(std::string(f.key));
        }
    }
    order_keywords(schema);
    return schema;
}

}  // namespace detail

Raw record_root_schema(const RecordSpec& spec) {
    Raw schema = detail::record_schema(spec);
    schema["title"] = spec.name;
    schema["$schema"] = std::string(schema_dialect);
    // Both keys were just appended after the others; this pass brings them to the front.
    order_keywords(schema);
    return schema;
}

bool swap_remove(Raw& object, std::string_view key) {
    auto& items = static_cast<Raw::object_t::Container&>(object.get_ref<Raw::object_t&>());
    std::size_t hit = 0;
    while (hit < items.size() && items[hit].first != key) {
        ++hit;
    }
    if (hit == items.size()) {
        return false;
    }
    // The container's keys are const, so members cannot be reassigned in place. Removing b from a,
    // b, c, d gives a, d, c; when the last member is the one removed, the loop stops before it.
    Raw out = Raw::object();
    auto& rebuilt = static_cast<Raw::object_t::Container&>(out.get_ref<Raw::object_t&>());
    const std::size_t last = items.size() - 1;
    for (std::size_t n = 0; n < last; ++n) {
        auto& item = n == hit ? items[last] : items[n];
        rebuilt.emplace_back(item.first, std::move(item.second));
    }
    object = std::move(out);
    return true;
}

}  // namespace base::json
