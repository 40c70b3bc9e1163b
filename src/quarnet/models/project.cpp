/*
 * Describes how projects and their version-control records map to JSON. The three tables differ in
 * direction: projects are read and written, servers are only read, and processors are only
 * written. Each table is built once, on the first call, and lives until the program ends, so
 * callers may keep the reference.
 */
#include "quarnet/models/project.hpp"

namespace quarnet::models {

using base::json::field;
using enum base::json::ReadRule;
using enum base::json::WriteRule;

// A project without a leader still gets the `leader` key, as null.
const base::json::RecordSpec& json_record(const Project*) {
    static const auto spec = base::json::record<Project>("Project", {
        field<&Project::id>("id", required, always),
        field<&Project::short_name>("shortName", required, always),
        field<&Project::name>("name", null_tolerant, always),
        field<&Project::description>("description", null_tolerant, always),
        field<&Project::archived>("archived", defaulted, always),
        field<&Project::leader>("leader", optional, null_when_absent),
    });
    return spec;
}

// The `not_written` rules keep both members out of any output; a processor carries its own copy of
// the server's id and URL.
const base::json::RecordSpec& json_record(const VcsServer*) {
    static const auto spec = base::json::record<VcsServer>("VcsServer", {
        field<&VcsServer::id>("id", null_tolerant, not_written),
        field<&VcsServer::url>("url", null_tolerant, not_written),
    });
    return spec;
}

const base::json::RecordSpec& json_record(const VcsProcessor*) {
    static const auto spec = base::json::record<VcsProcessor>("VcsProcessor", {
        field<&VcsProcessor::id>("id", not_read, always),
        field<&VcsProcessor::type>("$type", not_read, omitted_when_empty),
        field<&VcsProcessor::enabled>("enabled", not_read, always),
        field<&VcsProcessor::path>("path", not_read, always),
        field<&VcsProcessor::branch_specification>("branchSpecification", not_read, always),
        field<&VcsProcessor::committers>("committers", not_read, always),
        field<&VcsProcessor::server_url>("serverUrl", not_read, always),
        field<&VcsProcessor::server_id>("serverId", not_read, omitted_when_empty),
    });
    return spec;
}

}  // namespace quarnet::models
