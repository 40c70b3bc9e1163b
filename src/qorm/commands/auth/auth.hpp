#pragma once
// `qorm auth`: logging in to a tracker and managing the stored instances.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json.hpp"
#include "base/secret.hpp"
#include "lundra/config.hpp"
#include "qorm/cli/auth.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::auth {

/// Routes the five subcommands; list, use and logout ignore `choice`.
boost::asio::awaitable<void> run(const Context& ctx, cli::AuthCommands cmd, ConfigChoice choice);

/// How a user is named in messages: "login (Full Name)", or the login alone
/// when the full name is empty.
std::string display_user(std::string_view login, std::string_view full_name);

namespace login {

/// The verification request's reply.
struct Me {
    std::string login;
    std::optional<std::string> full_name;
};
const base::json::RecordSpec& json_record(const Me*);

/// Where the login writes, and whether it has just made the instance the default.
struct Target {
    lundra::Config config;
    lundra::ConfigSource source;
    /// The file the configuration is written to.
    std::filesystem::path path;
    bool became_default = false;
};

/// Prompts for a token, proves it against the tracker, stores it.
boost::asio::awaitable<void> run(const Context& ctx, std::string base_url, ConfigChoice choice);

/// Surrounding white space and every trailing "/" removed; nothing else checked.
std::string normalize_base_url(std::string_view text);

/// One GET of the current user with the token, outside the tracker client
/// (no retries). Fails with the rejection, unexpected-status, "GET {}" or
/// "parse {} response" errors; nothing is written.
boost::asio::awaitable<Me> verify_token(const Context& ctx, const std::string& base_url, const base::Secret& token);

/// The configuration that the login updates and where it goes: the --config
/// file, else the named or derived instance of the store. Writes the default
/// pointer when none is set and the target is an instance.
Target prepare_target(const Context& ctx, ConfigChoice choice, const std::string& base_url);

}  // namespace login

namespace list {
void run(const Context& ctx, const cli::AuthListArgs& args);
}

namespace use_cmd {
void run(const Context& ctx, const cli::AuthUseArgs& args);
}

namespace logout {
void run(const Context& ctx, const cli::AuthLogoutArgs& args);
}

namespace verify {
boost::asio::awaitable<void> run(const Context& ctx, cli::AuthVerifyArgs args, ConfigChoice choice);
}

}  // namespace qorm::commands::auth
