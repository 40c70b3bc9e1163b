#pragma once
// Projects and their version-control integration.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "quarnet/models/user.hpp"

namespace quarnet::models {

struct Project {
    /// The internal id, used in administration paths.
    std::string id;
    /// The prefix of the project's issue ids, by which users name it.
    std::string short_name;
    std::string name;
    std::string description;
    bool archived = false;
    std::optional<User> leader;

    friend bool operator==(const Project&, const Project&) = default;
};
const base::json::RecordSpec& json_record(const Project*);

/// A VCS server known to the tracker; read only.
struct VcsServer {
    std::string id;
    std::string url;

    friend bool operator==(const VcsServer&, const VcsServer&) = default;
};
const base::json::RecordSpec& json_record(const VcsServer*);

/// One VCS integration processor of a project, with its server flattened
/// into `server_url` and `server_id`. Built from the tracker's plugin
/// settings, not read by the record rules; written only.
struct VcsProcessor {
    std::string id;
    /// The processor's kind (`$type`), such as `GiteaChangesProcessor`.
    std::string type;
    bool enabled = false;
    /// The repository path.
    std::string path;
    std::string branch_specification;
    std::string committers;
    std::string server_url;
    std::string server_id;

    friend bool operator==(const VcsProcessor&, const VcsProcessor&) = default;
};
const base::json::RecordSpec& json_record(const VcsProcessor*);

}  // namespace quarnet::models
