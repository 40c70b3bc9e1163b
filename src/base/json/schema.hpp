#pragma once
// JSON Schema (draft 2020-12) of a record, from its field table: one
// property per read field in table order, with the field's description,
// "default": null for optional fields, and "required" for required ones.
//
//   base::json::Raw schema = base::json::json_schema<Sprint>();
//
// Keywords come in a fixed order in every (sub)schema: "$id", "$schema",
// "title", "description", "type", "format", "properties", then the rest in
// the order they were added, then "$defs" and "definitions".

#include <string_view>

#include "base/json.hpp"

namespace base::json {

/// The meta-schema identifier written as "$schema".
inline constexpr std::string_view schema_dialect = "https://json-schema.org/draft/2020-12/schema";

/// The root schema of a record: its object schema with "title" (the
/// record's name) and "$schema".
Raw record_root_schema(const RecordSpec& spec);

template <Record T>
Raw json_schema() {
    return record_root_schema(json_record(static_cast<const T*>(nullptr)));
}

/// Removes `key` from an object the way an index map's swap-remove does: the
/// last member takes the removed one's place. False when the key is absent.
bool swap_remove(Raw& object, std::string_view key);

}  // namespace base::json
