/*
 * Tells whether a newer build is published, without installing it. The release train compares
 * version numbers, and the other train compares the SHA-256 of the running binary with a published
 * checksum. Each path first gathers its facts, then hands them to a function that only words the
 * verdict. A failed lookup is printed as a message and ends the check normally, while an
 * unparsable running version is thrown as an error.
 */
#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/status.hpp"
#include "qorm/build_info.hpp"
#include "qorm/commands/version/version.hpp"
#include "sys/files.hpp"
#include "sys/process.hpp"

namespace qorm::commands::version::check {
namespace {

constexpr std::string_view log_target = "qorm::commands::version::check";

// Prints to normal output and does not rethrow, so being offline does not make the command fail.
void print_unreachable(const Context& ctx, const std::exception& error) {
    ctx.out.println("Could not check for updates from the package registry: {}", base::error_line(error));
}

}  // namespace

boost::asio::awaitable<void> run(const Context& ctx, cli::CheckArgs args) {
    std::string base = resolve_base(args.url);
    if (resolve_train(args.train) == cli::Train::Release) {
        co_await check_release(ctx, std::move(base));
    } else {
        co_await check_latest(ctx, std::move(base));
    }
}

boost::asio::awaitable<void> check_release(const Context& ctx, std::string base) {
    // Parsed before the request and outside the try block, so a bad build version is not reported
    // as an unreachable registry.
    const auto running = base::semver::parse(build_info::package_version());
    if (!running) {
        throw base::Error(fmt::format("running version {} is not valid semver", build_info::package_version()));
    }
    std::optional<base::semver::Version> newest;
    try {
        newest = co_await fetch_latest_version(ctx.http, std::move(base));
    } catch (const std::exception& error) {
        print_unreachable(ctx, error);
        co_return;
    }
    ctx.out.line(describe_release(*running, newest));
}

boost::asio::awaitable<void> check_latest(const Context& ctx, std::string base) {
    // The checksum is looked up for this build's own asset name, so the two digests describe the
    // same kind of file.
    const std::string download_url = build_download_url(base, build_info::asset_name());
    std::optional<std::string> published;
    try {
        published = co_await fetch_sidecar_digest(ctx.http, download_url);
    } catch (const std::exception& error) {
        print_unreachable(ctx, error);
        co_return;
    }
    // Without a published digest there is nothing to compare, so the file is not read.
    const std::optional<std::string> running = published ? running_digest() : std::nullopt;
    ctx.out.line(describe_latest(build_info::commit(), running, published));
}

// Returns the published digest, or nothing when the server answers with a status outside 200 to
// 299; a 404 therefore means "no checksum", not an error. A failed request or an unreadable body
// throws, with the URL added as context.
boost::asio::awaitable<std::optional<std::string>> fetch_sidecar_digest(const net::HttpEngine& engine,
                                                                         std::string download_url) {
    const std::string url = fmt::format("{}.sha256", download_url);
    RegistryAnswer answer;
    try {
        answer = co_await registry_get(engine, url);
    } catch (...) {
        base::rethrow_with_context(fmt::format("GET {}", url));
    }
    if (answer.status < 200 || answer.status > 299) {
        base::log::debug(log_target,
                         fmt::format("no checksum sidecar at {} (HTTP {})", url, net::status_text(answer.status)));
        co_return std::nullopt;
    }
    // The answer carries a body failure as a stored exception, looked at only after the status: an
    // unreadable body on a 404 does not matter. It is rethrown inside a try block so that the
    // handler can add context to it.
    if (answer.body_failure) {
        try {
            std::rethrow_exception(answer.body_failure);
        } catch (...) {
            base::rethrow_with_context(fmt::format("read body from {}", url));
        }
    }
    co_return update::parse_sha256_sidecar(base::text::from_utf8_lossy(answer.body));
}

// Hashes the whole file of the running executable. Failing to locate or to read it gives an empty
// result and a debug log line; the two try blocks keep those causes apart in the log.
std::optional<std::string> running_digest() {
    std::filesystem::path binary;
    try {
        binary = sys::process::current_executable();
    } catch (const std::exception& error) {
        base::log::debug(log_target, fmt::format("cannot locate the running binary: {}", error.what()));
        return std::nullopt;
    }
    try {
        return update::sha256_hex(sys::files::read_file(binary));
    } catch (const std::exception& error) {
        base::log::debug(log_target, fmt::format("cannot read {}: {}", binary.string(), error.what()));
        return std::nullopt;
    }
}

// Only a strictly greater version counts as new: running 1.4.0, a newest of 1.5.0 is announced,
// while 1.4.0, 1.3.9 or no version at all gives the up-to-date line.
std::string describe_release(const base::semver::Version& running, const std::optional<base::semver::Version>& newest) {
    if (newest && *newest > running) {
        return fmt::format(
            "New version available on the release train: {} (running: {})\nRun `qorm version update` to install.",
            newest->to_string(), running.to_string());
    }
    return fmt::format("Up to date (release train, running: {}).", running.to_string());
}

std::string describe_latest(std::string_view build, const std::optional<std::string>& running,
                            const std::optional<std::string>& published) {
    // Must be tested before the running digest. Without a published digest the caller never hashes
    // the binary, so both are empty, and the other order would blame the binary.
    if (!published) {
        return fmt::format(
            "Could not determine freshness on the latest train (running {}): the published `latest` build has no "
            "checksum sidecar to compare against.",
            build);
    }
    if (!running) {
        return fmt::format(
            "Could not determine freshness on the latest train (running {}): the running binary could not be read "
            "to hash it.",
            build);
    }
    // A plain string comparison, so both digests must use the same letter case. Digests have no
    // order: any difference is reported as a new build.
    if (*running == *published) {
        return fmt::format("Up to date (latest train, build {}).", build);
    }
    return fmt::format("New build available on the latest train (running {}).\nRun `qorm version update` to install.",
                       build);
}

}  // namespace qorm::commands::version::check
