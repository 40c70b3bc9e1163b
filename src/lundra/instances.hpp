#pragma once
// The store of named tracker instances: one configuration file
// config-NAME.yml per instance and the default pointer config.yml, side by
// side in the configuration folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/env.hpp"

namespace lundra::instances {

/// The content of the default pointer file.
struct DefaultPointer {
    std::string default_name;

    /// Reads the pointer's YAML text; a missing `default` key reads as empty.
    static DefaultPointer parse(std::string_view text);
    std::string to_yaml() const;
};

class Instances {
public:
    /// `environment_instance` is the value of BRANKEL_INSTANCE, as set.
    explicit Instances(std::filesystem::path folder, std::optional<std::string> environment_instance = std::nullopt)
        : folder_(std::move(folder)), environment_instance_(std::move(environment_instance)) {}

    /// The store on the configuration folder (`brankel` in the base folder
    /// that `env` names), with the instance variable of `env`; touches
    /// nothing on disk.
    static Instances on_disk(const sys::Env& env);

    const std::filesystem::path& folder() const { return folder_; }

    /// The instance's configuration file. Refuses a name that breaks the
    /// name rules, so that no name can point outside the folder.
    std::filesystem::path instance_path(std::string_view name) const;

    /// Whether the instance's file exists; false for names that break the rules.
    bool instance_exists(std::string_view name) const;

    std::filesystem::path default_pointer_path() const;

    /// The default instance's name, trimmed; none when the pointer is
    /// missing, blank, or names nothing. A name that breaks the rules fails
    /// with the context "parse POINTER".
    std::optional<std::string> read_default_pointer() const;

    /// Makes `name` the default, creating the folder when needed.
    void write_default_pointer(std::string_view name) const;

    /// The names of the instance files, in byte order.
    std::vector<std::string> list() const;

    /// Removes the instance's file; the pointer is left to the caller.
    void remove(std::string_view name) const;

    /// The instance of this run: the explicit name, else BRANKEL_INSTANCE,
    /// else the default pointer. Reads the pointer first in every case.
    std::string resolve(std::optional<std::string_view> explicit_name) const;

private:
    std::filesystem::path folder_;
    std::optional<std::string> environment_instance_;
};

/// The first candidate that is present and not blank, trimmed. An
/// environment value that is not valid UTF-8 counts as absent.
std::optional<std::string> resolve_instance_name(std::optional<std::string_view> explicit_name,
                                                 std::optional<std::string_view> environment_value,
                                                 std::optional<std::string_view> pointer_name);

/// Raises base::Error when the name is empty, does not start with a to z,
/// or holds a character other than a to z, 0 to 9 and '-'.
void validate_instance_name(std::string_view name);

/// The instance name derived from a tracker URL's first host label.
std::string derive_instance_from_url(std::string_view url);

}  // namespace lundra::instances
