/*
 * Gives tools without arguments a record spec whose field table is empty.
 */
#include "pellox/tools/no_args.hpp"

namespace pellox::tools {

const base::json::RecordSpec& json_record(const NoArgs*) {
    static const auto spec = base::json::record<NoArgs>("NoArgs", {});
    return spec;
}

}  // namespace pellox::tools
