#pragma once
// `qorm version`: the banner, the release registry, the update check and the
// self-update.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "qorm/cli/version.hpp"
#include "qorm/commands/context.hpp"

namespace qorm::commands::version {

/// No subcommand or `show` prints the banner; `check` and `update` run theirs.
/// Reads no configuration and talks to no tracker.
boost::asio::awaitable<void> run(const Context& ctx, std::optional<cli::VersionCommands> command);

/// The banner line and, unless quiet, the hint to check for updates.
void show(const Context& ctx);

/// The --url value without surrounding white space, or the build's default
/// base when it is absent or blank.
std::string resolve_base(const std::optional<std::string>& url);

/// The --train value, else the build's train.
cli::Train resolve_train(std::optional<cli::Train> train);

/// A build's train text: exactly "release" is the release train, anything
/// else the latest train.
cli::Train train_from_text(std::string_view text);

// --- the package registry ---

/// One element of the registry's version listing; other members are ignored.
struct PackageEntry {
    std::string name;
    std::string version;
};
const base::json::RecordSpec& json_record(const PackageEntry*);

/// The last "/"-separated piece of the base, trailing slashes ignored.
std::optional<std::string> base_package_name(std::string_view base);

/// "{origin}/api/v1/packages/{owner}?type=generic&q={name}" for a base
/// "{origin}/api/packages/{owner}/generic/{name}"; raises base::Error for
/// any other form.
std::string build_version_list_url(std::string_view base);

/// The newest release in the registry's listing (one request), none when
/// nothing of the package is published as a version.
boost::asio::awaitable<std::optional<base::semver::Version>> fetch_latest_version(boost::asio::any_io_executor io,
                                                                                  std::string base);

/// The greatest version among the entries of `package` (all entries when
/// none is given); entries that are no version are passed over, and of two
/// equal versions the later one wins.
std::optional<base::semver::Version> max_published_version(std::span<const PackageEntry> listing,
                                                           std::optional<std::string_view> package);

/// A version, optionally after one lowercase "v".
std::optional<base::semver::Version> parse_published_version(std::string_view text);

/// "{base}/v{version}/{asset}".
std::string build_release_url(std::string_view base, std::string_view asset, const base::semver::Version& version);

/// "{base}/latest/{asset}".
std::string build_download_url(std::string_view base, std::string_view asset);

/// An answer of the registry. A body that did not come whole is kept as its
/// failure, since what that means depends on the status.
struct RegistryAnswer {
    std::uint16_t status = 0;
    std::string body;
    std::exception_ptr body_failure;
};

/// One GET with a client of its own: no credentials, no headers of ours.
/// Only https URLs are fetched, and http ones on a loopback host; redirects
/// are followed to https targets only. A refused URL or redirect raises
/// base::Error, a failed transfer net::NoAnswerError.
boost::asio::awaitable<RegistryAnswer> registry_get(boost::asio::any_io_executor io, std::string url);

/// Raises a context error `context` over the status error of `url`.
[[noreturn]] void throw_status(std::string context, std::uint16_t status, std::string_view url);

namespace check {

/// Reports whether the registry holds something newer; fails only when the
/// build's own version is no semantic version.
boost::asio::awaitable<void> run(const Context& ctx, cli::CheckArgs args);
boost::asio::awaitable<void> check_release(const Context& ctx, std::string base);
boost::asio::awaitable<void> check_latest(const Context& ctx, std::string base);

/// The digest published beside `download_url`; none when there is no
/// sidecar (a status outside 2xx) or it holds no digest.
boost::asio::awaitable<std::optional<std::string>> fetch_sidecar_digest(boost::asio::any_io_executor io,
                                                                         std::string download_url);

/// The SHA-256 of the running executable's file; none when it cannot be read.
std::optional<std::string> running_digest();

std::string describe_release(const base::semver::Version& running, const std::optional<base::semver::Version>& newest);
std::string describe_latest(std::string_view build, const std::optional<std::string>& running,
                            const std::optional<std::string>& published);

}  // namespace check

namespace update {

/// Replaces the running executable with the newest build of its train.
boost::asio::awaitable<void> run(const Context& ctx, cli::UpdateArgs args);

/// Creates and removes a probe file in `folder`; raises the permission text
/// when the folder may not be written.
void check_writable(const std::filesystem::path& folder);

/// Fetches the sidecar of `download_url` and compares its digest with the
/// digest of `bytes`.
boost::asio::awaitable<void> verify_checksum(boost::asio::any_io_executor io, std::string download_url,
                                             std::string_view bytes);

/// Runs `binary --version` with no input; its trimmed standard output.
std::string verify_installed_binary(const std::filesystem::path& binary);

/// Puts `bytes` in place of the executable `target`: written to a new file
/// beside it with its mode, run with --version, then renamed over it. When
/// the new file fails to run, it is removed and `target` is left as it was.
/// Returns the new file's --version output.
std::string install_binary(const std::filesystem::path& target, std::string_view bytes);

std::string format_update_result(const std::filesystem::path& binary, std::string_view old_banner,
                                 std::string_view new_banner);

/// The digest of a sidecar text: after the last "=", else the first line
/// that starts with one.
std::optional<std::string> parse_sha256_sidecar(std::string_view text);

/// The first white-space-separated token, lowercased, when it is 64
/// hexadecimal digits.
std::optional<std::string> first_hex_64(std::string_view text);

using base::digest::sha256_hex;

}  // namespace update

}  // namespace qorm::commands::version
