#pragma once
// The argument record of the tools that take no arguments, shared by every
// tool group.

#include "base/json.hpp"

namespace pellox::tools {

struct NoArgs {};
const base::json::RecordSpec& json_record(const NoArgs*);

}  // namespace pellox::tools
