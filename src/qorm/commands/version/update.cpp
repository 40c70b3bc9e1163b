/*
 * Replaces the running executable with a published build. run first proves that the binary's
 * folder can be written, then picks a URL by train, downloads the whole file into memory, checks
 * it against the digest published beside it and hands the same bytes to install_binary. That
 * function stages them next to the target, runs the staged file and only then moves it over the
 * old one. The order matters: each step that can fail comes before the target is touched.
 */
#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/status.hpp"
#include "qorm/build_info.hpp"
#include "qorm/commands/version/version.hpp"
#include "sys/files.hpp"
#include "sys/process.hpp"

namespace qorm::commands::version::update {
namespace {

constexpr std::string_view log_target = "qorm::commands::version::update";

// The names of the update's own files beside the binary: the probe, and the
// new binary before it takes the old one's place. Each ends in
// unique_suffix(), so the files of a killed run are known by name and by a
// process that no longer runs.
constexpr std::string_view probe_prefix = ".qorm-update-probe-";

// For a binary named "qorm" this gives ".qorm.qorm-update-", so two binaries in one folder keep
// their staged files apart.
std::string staged_prefix(const std::filesystem::path& binary) {
    return fmt::format(".{}.qorm-update-", binary.filename().string());
}

// "{pid}-{nanoseconds since 1970}", for file names no other run picks.
std::string unique_suffix() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The process id comes first and tells whose file it is; the time separates several files of
    // one process. A clock set before 1970 gives 0 rather than a minus sign.
    return fmt::format("{}-{}", ::getpid(), nanos < 0 ? 0 : static_cast<unsigned long long>(nanos));
}

std::string decoded_trimmed(std::string_view bytes) {
    return std::string(base::text::trim(base::text::from_utf8_lossy(bytes)));
}

std::string exit_text(const sys::process::ExitStatus& status) {
    if (status.code) return fmt::format("exit status: {}", *status.code);
    if (status.signal) return fmt::format("signal: {}", *status.signal);
    return "unknown exit status";
}

// Makes a stored failure the current exception again, which rethrow_with_context needs in order to
// add its text.
[[noreturn]] void rethrow_captured(std::exception_ptr failure, std::string context) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (...) {
        base::rethrow_with_context(std::move(context));
    }
}

// The download, whole; failures carry the download URL.
boost::asio::awaitable<std::string> download(const net::HttpEngine& engine, const std::string& url) {
    RegistryAnswer answer;
    try {
        answer = co_await registry_get(engine, url);
    } catch (...) {
        base::rethrow_with_context(fmt::format("GET {}", url));
    }
    // The status goes before the body failure: for a 404 whose body broke off, the 404 is what the
    // user should read.
    if (answer.status >= 400 && answer.status <= 599) throw_status(fmt::format("download {}", url), answer.status, url);
    if (answer.body_failure) rethrow_captured(answer.body_failure, fmt::format("read body from {}", url));
    // A member is not moved implicitly on co_return; without std::move the whole binary would be
    // copied.
    co_return std::move(answer.body);
}

}  // namespace

void check_writable(const std::filesystem::path& folder) {
    // The folder is probed and not the binary itself, because replacing a file by rename needs
    // write access to its folder.
    const std::filesystem::path probe = folder / fmt::format("{}{}", probe_prefix, unique_suffix());
    try {
        sys::files::create_new_file(probe, {}, 0600);
    } catch (const sys::files::FileError& error) {
        // EPERM too: an immutable folder refuses even the superuser.
        if (error.code() == EACCES || error.code() == EPERM) {
            throw base::Error(fmt::format(
                "permission denied: cannot write to {}. Re-run with sudo, or move the binary to a directory you own "
                "(e.g. ~/.local/bin/qorm).",
                folder.string()));
        }
        // Other causes, such as a read-only file system or a full disk, keep their own error,
        // since sudo would not help there.
        base::rethrow_with_context(fmt::format("probe write access for {}", folder.string()));
    }
    try {
        sys::files::remove_file(probe);
    } catch (const std::exception&) {
        // The folder is writable; a probe left behind harms nothing.
    }
}

// bytes is only a view, so the caller must keep the data alive until this coroutine has finished.
boost::asio::awaitable<void> verify_checksum(const net::HttpEngine& engine, std::string download_url,
                                             std::string_view bytes) {
    // Built from the URL that was asked for, not from where a redirect of the download may have
    // led.
    const std::string url = fmt::format("{}.sha256", download_url);
    RegistryAnswer answer;
    try {
        answer = co_await registry_get(engine, url);
    } catch (...) {
        base::rethrow_with_context(fmt::format("cannot fetch the checksum sidecar {}, so the download cannot be verified", url));
    }
    // Stricter than the download's test: a missing sidecar or a leftover redirect stops the update
    // as well, since nothing is installed without a digest to compare.
    if (answer.status < 200 || answer.status > 299) {
        throw base::Error(fmt::format("checksum sidecar {} answered HTTP {}, so the download cannot be verified", url,
                                      net::status_text(answer.status)));
    }
    if (answer.body_failure) rethrow_captured(answer.body_failure, fmt::format("read body from {}", url));
    const std::string text = base::text::from_utf8_lossy(answer.body);
    const auto expected = parse_sha256_sidecar(text);
    if (!expected) {
        throw base::Error(
            fmt::format("sidecar at {} did not contain a SHA-256 digest: {}", url, base::text::trim(text)));
    }
    const std::string actual = sha256_hex(bytes);
    // A plain text comparison is enough, as the parser returns exactly 64 lower-case digits.
    if (actual != *expected) {
        throw base::Error(fmt::format("checksum mismatch: expected {} (from {}), got {}. Refusing to install. Re-run "
                                      "`qorm version update` later, or fetch the binary manually.",
                                      *expected, url, actual));
    }
    base::log::debug(log_target, fmt::format("checksum verified: {}", actual));
}

std::string verify_installed_binary(const std::filesystem::path& binary) {
    const std::string argv[] = {binary.string(), "--version"};
    const sys::process::Output output = base::with_context(fmt::format("spawn {} --version", binary.string()), [&] {
        return sys::process::run(argv, true, sys::process::Input::none);
    });
    if (!output.status.success()) {
        // Standard error is usually the only clue to why the program failed, so it goes into the
        // message.
        std::string err = decoded_trimmed(output.err);
        throw base::Error(fmt::format("{} --version exited with {}: {}", binary.string(), exit_text(output.status),
                                      err.empty() ? "no stderr" : err));
    }
    std::string out = decoded_trimmed(output.out);
    // Exit status 0 alone does not pass: a program that prints nothing has not shown that it is
    // the expected one.
    if (out.empty()) {
        throw base::Error(
            fmt::format("{} --version produced no output (expected the version banner)", binary.string()));
    }
    return out;
}

std::string install_binary(const std::filesystem::path& target, std::string_view bytes) {
    // Read before anything is created, so a missing target fails with the folder untouched. The
    // new file takes over these permissions, including the execute bits that the test run needs.
    const unsigned mode = base::with_context(fmt::format("read the permissions of {}", target.string()),
                                             [&] { return sys::files::file_mode(target); });
    // Staging in the target's own folder keeps the final rename within one file system. The path
    // must have a parent, which run checks beforehand.
    const std::filesystem::path folder = target.parent_path();
    base::with_context(fmt::format("remove what earlier, interrupted updates left in {}", folder.string()), [&] {
        // Runs before this update's own staged file exists. Both prefixes are swept, since a run
        // may have been killed while probing or while staging.
        sys::files::remove_dead_leftovers(folder, probe_prefix);
        sys::files::remove_dead_leftovers(folder, staged_prefix(target));
    });
    // A name nobody can have prepared: created exclusively, never through a link.
    const std::filesystem::path staged = folder / fmt::format("{}{}", staged_prefix(target), unique_suffix());
    base::with_context(fmt::format("write {}", staged.string()),
                       [&] { sys::files::create_new_file(staged, bytes, mode); });
    // Called from catch blocks, so it must not throw: a failed removal would otherwise replace the
    // error that is to be reported. Once its own handler ends, that error is the current exception
    // again.
    const auto discard = [&staged] {
        try {
            sys::files::remove_file(staged);
        } catch (const std::exception&) {
            // Nothing was installed; a stray file is all that is left.
        }
    };
    std::string banner;
    try {
        // Runs the staged file while the target is still the old one, so a build for another
        // architecture or with a missing library is found in time.
        banner = verify_installed_binary(staged);
    } catch (...) {
        discard();
        base::rethrow_with_context(fmt::format(
            "smoke test of the new binary at {} failed; {} was left unchanged", staged.string(), target.string()));
    }
    try {
        // The process running now keeps the old file open under its inode, so it can go on and
        // print the result.
        sys::files::move_over(staged, target);
    } catch (...) {
        discard();
        base::rethrow_with_context(fmt::format("swap {} into place at {}", staged.string(), target.string()));
    }
    return banner;
}

// Two differing versions give the short form, such as "Updated /opt/qorm 1.4.0 -> 1.5.0". A
// reinstall of the same version, or a new build of it, prints both banners in full, because the
// first words alone would show no change.
std::string format_update_result(const std::filesystem::path& binary, std::string_view old_banner,
                                 std::string_view new_banner) {
    const auto token = [](std::string_view banner) {
        const auto words = base::text::trim(banner);
        std::size_t end = 0;
        while (end < words.size() && words[end] != ' ' && words[end] != '\t' && words[end] != '\n') ++end;
        return words.substr(0, end);
    };
    const std::string_view old_version = token(old_banner);
    const std::string_view new_version = token(new_banner);
    if (!old_version.empty() && !new_version.empty() && old_version != new_version) {
        return fmt::format("Updated {} {} -> {}", binary.string(), old_version, new_version);
    }
    return fmt::format("Updated {}\n  from: {}\n  to:   {}", binary.string(), old_banner, new_banner);
}

boost::asio::awaitable<void> run(const Context& ctx, cli::UpdateArgs args) {
    const std::string base = resolve_base(args.url);
    const cli::Train train = resolve_train(args.train);
    const std::string_view asset = build_info::asset_name();
    const std::filesystem::path binary =
        base::with_context("locate current binary", [] { return sys::process::current_executable(); });
    if (!binary.has_parent_path()) {
        throw base::Error(fmt::format("current binary {} has no parent dir", binary.string()));
    }
    // Done before any request, so a missing permission costs no download.
    check_writable(binary.parent_path());

    std::string url;
    // This train compares no versions: each run downloads again, with or without --force.
    if (train == cli::Train::Latest) {
        url = build_download_url(base, asset);
    } else {
        std::optional<base::semver::Version> newest;
        try {
            newest = co_await fetch_latest_version(ctx.http, base);
        } catch (...) {
            base::rethrow_with_context(fmt::format("resolve latest release from {}", base));
        }
        // An empty result is an error here, because the release URL cannot be built without a
        // version.
        if (!newest) {
            throw base::Error(
                fmt::format("no published `v<semver>` release found at {} for the release train", base));
        }
        if (!args.force) {
            const auto running = parse_published_version(build_info::package_version());
            // Also stops when the running build is newer: with 1.5.0 running and 1.4.2 published,
            // nothing is downgraded unless --force is given. If the running version does not
            // parse, the comparison is skipped and the update goes on.
            if (running && *newest <= *running) {
                ctx.out.println("Already up to date (running: {}). Pass `--force` to reinstall anyway.",
                                build_info::package_version());
                co_return;
            }
        }
        url = build_release_url(base, asset, *newest);
    }

    ctx.out.println("Downloading {}", url);
    // By now the write probe has run and, for the release train, the listing has been fetched; a
    // dry run leaves out only the download and what follows it.
    if (args.dry_run) {
        ctx.out.line("(dry-run) would download and replace the running binary");
        co_return;
    }
    const std::string bytes = co_await download(ctx.http, url);
    ctx.out.line("Verifying checksum");
    co_await verify_checksum(ctx.http, url, bytes);

    std::string new_banner = install_binary(binary, bytes);
    // The build's own banner has no "qorm " in front, as show adds it when printing. Without this
    // cut the first word of the new banner would be "qorm" and not its version.
    if (new_banner.starts_with("qorm ")) new_banner.erase(0, 5);
    ctx.out.line(format_update_result(binary, build_info::version_banner(), new_banner));
}

}  // namespace qorm::commands::version::update
