/*
 * Describes the project tools' shared argument record with one required field, whose value appears
 * in the log summary.
 */
#include "pellox/tools/projects.hpp"

namespace pellox::tools::projects {

using enum base::json::ReadRule;
using enum base::json::WriteRule;
using base::json::field;
namespace logged = base::json::logged;

const base::json::RecordSpec& json_record(const ProjectRefArgs*) {
    // Built on the first call, which the language makes thread-safe; later calls return the same
    // object.
    static const auto spec = base::json::record<ProjectRefArgs>("ProjectRefArgs", {
        field<&ProjectRefArgs::short_name>("short_name", required, always,
                            "Project short name (e.g. `PROJ`).",
                            logged::value()),
    });
    return spec;
}

}  // namespace pellox::tools::projects
