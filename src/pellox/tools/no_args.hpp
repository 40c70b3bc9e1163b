#pragma once
// The argument record of the tools that take no arguments, shared by every
// tool group.

#include <string>

#include "base/json.hpp"

namespace pellox::tools {

struct NoArgs {};
const base::json::RecordSpec& json_record(const NoArgs*);
std::string log_summary(const NoArgs& args);

}  // namespace pellox::tools
