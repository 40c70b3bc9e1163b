#pragma once
// One tracker instance's connection settings, the YAML file that holds them,
// and the choice of the configuration that a run works with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "lundra/instances.hpp"
#include "base/secret.hpp"

#include <boost/asio/any_io_executor.hpp>

namespace quarnet::client {
class Client;
}

namespace lundra {

/// Where a configuration came from, and so where it is written back.
struct ConfigSource {
    /// An explicit file (--config, or BRANKEL_CONFIG).
    struct File {
        std::filesystem::path path;
    };
    /// A named instance of the store.
    struct Instance {
        std::string name;
    };

    std::variant<File, Instance> where;

    static ConfigSource file(std::filesystem::path path) { return {File{std::move(path)}}; }
    static ConfigSource instance(std::string name) { return {Instance{std::move(name)}}; }

    /// The path for a file; "instance 'NAME'" for an instance.
    std::string label() const;
};

struct ActiveConfig;

struct Config {
    /// The tracker's base URL, verbatim.
    std::string url;
    base::Secret token;
    /// Empty means none.
    std::string default_sprint;
    std::string board_name;

    /// Reads a configuration file. Raises with "config file not found at
    /// PATH, ..." when the file cannot be read as UTF-8 text, and with the
    /// context "parse PATH" when it does not parse.
    static Config load(const std::filesystem::path& path);

    /// `load` when the path exists, else the empty configuration.
    static Config load_or_default(const std::filesystem::path& path);

    /// The configuration of this run: the explicit file when given, else the
    /// instance that the store resolves (explicit name, BRANKEL_INSTANCE,
    /// default pointer), the folder and the variable read from `env`.
    /// Creates nothing.
    static ActiveConfig load_active(const std::optional<std::filesystem::path>& config_path,
                                    std::optional<std::string_view> instance, const sys::Env& env);

    /// Reads the YAML text of a configuration file.
    static Config parse(std::string_view text);

    /// The YAML text of the configuration: url and token always,
    /// default_sprint and board_name when not empty.
    std::string to_yaml() const;

    /// Replaces the file with the configuration, owner-only.
    void save(const std::filesystem::path& path) const;

    /// Saves to the source's file: the explicit path, or the instance's
    /// file in the configuration folder that `env` names.
    void save_to(const ConfigSource& source, const sys::Env& env) const;

    /// Sets one field by its user-facing key: url, token, sprint or board.
    void set_value(std::string_view key, std::string value);

    /// Refuses a configuration without a URL or token before a client is
    /// built from it.
    void check_client_settings() const;

    /// The tracker client for this configuration, its HTTP client on `io`;
    /// raises check_client_settings' error when the URL or token is empty.
    quarnet::client::Client client(boost::asio::any_io_executor io) const;

    /// A second configuration with the same values, token included.
    Config clone() const;
};

struct ActiveConfig {
    Config config;
    ConfigSource source;
};

/// Writes a whole file, owner-only and atomically, creating its folder.
/// Contexts: "create FOLDER", "write PATH".
void write_secure(const std::filesystem::path& path, std::string_view bytes);

/// Creates a folder and its missing ancestors; context "create FOLDER".
void ensure_app_dir(const std::filesystem::path& dir);

}  // namespace lundra
