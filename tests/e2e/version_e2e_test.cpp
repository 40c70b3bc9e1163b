// `qorm version` as the built binary: the banner, the check against a fake
// registry, and the self-update of a copy of the binary in a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "base/digest.hpp"
#include "e2e/e2e_home.hpp"
#include "qorm/commands/version/update_fixture.hpp"
#include "support/locked_path.hpp"
#include "support/fake_tracker.hpp"

namespace {

namespace fs = std::filesystem;
using qorm_test::E2eHome;
using qorm_test::QormRun;
using qorm_test::read_text;
using qorm_test::write_text;
using support::Reply;

constexpr const char* kPackage = "/api/packages/quillfen/generic/brankel";
// The listing is not below `kPackage`. The runs pass only `base()` as `--url`, so the binary has
// to work this target out from it.
constexpr const char* kListTarget = "/api/v1/packages/quillfen?type=generic&q=brankel";
// What an installed download prints for `--version`. The path of the latest train carries no
// version, so the 0.2.0 in the expected "0.1.0 -> 0.2.0" comes from this banner.
constexpr const char* kNewBanner = "qorm 0.2.0 (fedcba987654, built 2026-02-03T04:05:06Z)";

using qorm_test::names_in;

// A copy of the built binary in a folder of its own, and a fake registry.
struct Install {
    E2eHome home;
    qorm_test::TempDir folder;
    support::FakeTracker registry;
    // Must stay below `folder`: members are initialised in the order they are declared, and this
    // one calls `folder.path()`.
    fs::path binary = folder.path() / "qorm";

    // An update replaces the file it runs from, so the tests work on a copy and the built binary
    // stays as it is for the others.
    Install() { fs::copy_file(qorm_test::qorm_binary(), binary); }

    std::string base() const { return registry.base_url() + kPackage; }
    qorm_test::QormResult run(std::vector<std::string> args) const {
        return home.run(QormRun{.args = std::move(args), .binary = binary.string()});
    }
    // The sidecar is served as given and not checked against `bytes`, so a test can publish a pair
    // that does not match. A second call changes what later runs of the same install are served.
    void publish_latest(const std::string& bytes, const std::string& sidecar) {
        const std::string path = std::string(kPackage) + "/latest/qorm-linux-x86_64";
        registry.on("GET", path, Reply::text(200, bytes, "application/octet-stream"));
        registry.on("GET", path + ".sha256", Reply::status(200, sidecar));
    }
};

TEST(VersionE2e, BannerHasTheCommitAndTheBuildTime) {
    E2eHome home;
    const auto result = home.run({"--version"});
    EXPECT_EQ(result.code, 0);
    // The version is fixed at 0.1.0, here and in the expected texts of the tests below, so a
    // version bump has to touch them all. The commit is 12 hex digits or the words for a build
    // outside a checkout.
    const std::regex banner(R"(qorm 0\.1\.0 \(([0-9a-f]{12}|no-git-checkout), built \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)");
    EXPECT_TRUE(std::regex_match(result.out, banner)) << result.out;
    const auto shown = home.run({"version"});
    EXPECT_EQ(shown.out, result.out + "Check for a new version with `qorm version check`\n");
}

TEST(VersionE2e, CheckReportsANewerReleaseAndTheLatestDigestRule) {
    Install at;
    // The listing holds the `latest` entry beside the release; the release train has to pass over
    // it and report v0.2.0 without its "v".
    at.registry.on("GET", kListTarget,
                   Reply::json(200, R"([{"name":"brankel","version":"v0.2.0"},{"name":"brankel","version":"latest"}])"));
    const auto release = at.run({"--quiet", "version", "check", "--url", at.base()});
    EXPECT_EQ(release.code, 0);
    EXPECT_EQ(release.out, "New version available on the release train: 0.2.0 (running: 0.1.0)\n"
                           "Run `qorm version update` to install.\n");

    // The sidecar of `latest` holds the copy's own digest, in upper case.
    std::string digest = base::digest::sha256_hex(read_text(at.binary));
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF. Digits stay as they are: "9f" becomes "9F".
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The published bytes do not have this digest, yet the answer is "Up to date": the check
    // compares the sidecar with the running file and does not rest on the download.
    at.publish_latest("unused", "SHA256 (qorm-linux-x86_64) = " + digest + "\n");
    const auto latest = at.run({"version", "check", "--train", "latest", "--url", at.base()});
    EXPECT_EQ(latest.code, 0);
    EXPECT_TRUE(std::regex_match(latest.out, std::regex(R"(Up to date \(latest train, build \S+\)\.\n)"))) << latest.out;

    // A well-formed digest of 64 hex digits that is not the copy's own. On the latest train a
    // different digest is enough to report a new build; no version is given to compare.
    at.publish_latest("unused", std::string(64, '0'));
    const auto newer = at.run({"version", "check", "--train", "latest", "--url", at.base()});
    EXPECT_TRUE(newer.out.starts_with("New build available on the latest train (running ")) << newer.out;
}

TEST(VersionE2e, UpdateInstallsAVerifiedDownloadInEachSidecarForm) {
    // The download is a small script that prints the new banner, so it can be run both by the
    // update, which tries it out, and by the test afterwards.
    const std::string script = qorm_test::banner_script(kNewBanner);
    const std::string digest = base::digest::sha256_hex(script);
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The bare digest, the line sha256sum writes, and the BSD style line with the digest in upper
    // case.
    const std::string forms[] = {
        digest + "\n",
        digest + "  qorm-linux-x86_64\n",
        "SHA256 (qorm-linux-x86_64) = " + upper + "\n",
    };
    for (const std::string& sidecar : forms) {
        // A fresh install for each form: after one update the copy is the script and no longer the
        // 0.1.0 binary that could run the next.
        Install at;
        at.publish_latest(script, sidecar);
        // Read before the update, since the file at this path is replaced; the new one must end up
        // with the same permissions.
        const auto mode = qorm_test::mode_of(at.binary);
        const auto result = at.run({"version", "update", "--train", "latest", "--url", at.base()});
        EXPECT_EQ(result.code, 0) << result.err;
        const std::string url = at.base() + "/latest/qorm-linux-x86_64";
        EXPECT_EQ(result.out, fmt::format("Downloading {}\nVerifying checksum\nUpdated {} 0.1.0 -> 0.2.0\n", url,
                                          at.binary.string()));
        EXPECT_EQ(read_text(at.binary), script);
        EXPECT_EQ(qorm_test::mode_of(at.binary), mode);
        // The binary is alone in its folder again, so no probe or partly written download was left
        // beside it.
        EXPECT_EQ(names_in(at.folder.path()), std::set<std::string>{"qorm"});
        const auto shown = at.run({"--version"});
        EXPECT_EQ(shown.out, std::string(kNewBanner) + "\n");
    }
}

TEST(VersionE2e, AnUpdateRemovesWhatAKilledUpdateLeftBesideTheBinary) {
    Install at;
    // Both leftover names carry the id of the process that made them, and this one belongs to a
    // process that has ended. With id 4242 the second name is ".qorm.qorm-update-4242-17".
    const int ended = qorm_test::ended_process_id();
    for (const std::string& name :
         {fmt::format(".qorm-update-probe-{}-1700000000000000000", ended), fmt::format(".qorm.qorm-update-{}-17", ended)}) {
        write_text(at.folder.path() / name, "left by a killed run");
    }
    const std::string script = qorm_test::banner_script(kNewBanner);
    at.publish_latest(script, base::digest::sha256_hex(script));
    const auto result = at.run({"version", "update", "--train", "latest", "--url", at.base()});
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(names_in(at.folder.path()), std::set<std::string>{"qorm"});
}

TEST(VersionE2e, ReleaseTrainUpdatesOnlyToANewerReleaseUnlessForced) {
    Install at;
    // The only release equals the running version, so without `--force` there is nothing to
    // install.
    at.registry.on("GET", kListTarget, Reply::json(200, R"([{"name":"brankel","version":"v0.1.0"}])"));
    const auto same = at.run({"version", "update", "--url", at.base(), "--train", "release"});
    EXPECT_EQ(same.code, 0);
    EXPECT_EQ(same.out, "Already up to date (running: 0.1.0). Pass `--force` to reinstall anyway.\n");

    // Forced, and told to dry-run in each place the flag may stand: nothing is downloaded.
    const std::string url = at.base() + "/v0.1.0/qorm-linux-x86_64";
    // The flag stands after `update`, between the two commands, and before both; all three must
    // give the same output.
    const std::vector<std::vector<std::string>> dry_runs = {
        {"version", "update", "--force", "--dry-run", "--url", at.base()},
        {"version", "--dry-run", "update", "--force", "--url", at.base()},
        {"--dry-run", "version", "update", "--force", "--url", at.base()},
    };
    for (const auto& args : dry_runs) {
        const auto result = at.run(args);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, fmt::format("Downloading {}\n(dry-run) would download and replace the running binary\n", url));
    }
    // The dry run prints the "Downloading" line too, so the output alone cannot show that nothing
    // was fetched; the registry's record of requests does.
    EXPECT_TRUE(at.registry.requests("GET", std::string(kPackage) + "/v0.1.0/qorm-linux-x86_64").empty());

    // With no release at all the update fails with code 1, and does not claim to be up to date. No
    // `--train` is passed, so this also shows that release is the default.
    at.registry.on("GET", kListTarget, Reply::json(200, "[]"));
    const auto none = at.run({"version", "update", "--url", at.base()});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, fmt::format("Error: no published `v<semver>` release found at {} for the release train\n",
                                    at.base()));
}

TEST(VersionE2e, AWrongSidecarLeavesTheOldFileByteIdentical) {
    Install at;
    const std::string before = base::digest::sha256_hex(read_text(at.binary));
    const std::string script = qorm_test::banner_script(kNewBanner);
    // A real digest of other bytes, so the update fails on the comparison and not on reading the
    // sidecar.
    const std::string wrong = base::digest::sha256_hex("something else");
    at.publish_latest(script, wrong + "  qorm-linux-x86_64\n");
    const auto result = at.run({"version", "update", "--train", "latest", "--url", at.base()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err,
              fmt::format("Error: checksum mismatch: expected {} (from {}/latest/qorm-linux-x86_64.sha256), got {}. "
                          "Refusing to install. Re-run `qorm version update` later, or fetch the binary manually.\n",
                          wrong, at.base(), base::digest::sha256_hex(script)));
    EXPECT_EQ(base::digest::sha256_hex(read_text(at.binary)), before);
    EXPECT_EQ(names_in(at.folder.path()), std::set<std::string>{"qorm"});

    // A download that does not run is removed and the old binary stays.
    const std::string broken = qorm_test::banner_script("", 1);
    at.publish_latest(broken, base::digest::sha256_hex(broken));
    const auto smoke = at.run({"version", "update", "--train", "latest", "--url", at.base()});
    EXPECT_EQ(smoke.code, 1);
    EXPECT_NE(smoke.err.find("--version exited with exit status: 1: no stderr"), std::string::npos) << smoke.err;
    // Still compared with the digest taken at the start, so neither of the two failed updates may
    // have touched the binary.
    EXPECT_EQ(base::digest::sha256_hex(read_text(at.binary)), before);
    EXPECT_EQ(names_in(at.folder.path()), std::set<std::string>{"qorm"});
}

TEST(VersionE2e, AnUnwritableFolderIsReportedBeforeAnyRequest) {
    Install at;
    // The folder is locked and not the file, since the update needs to create files beside the
    // binary. Declared after `at`, the lock is destroyed before the install and its folder are.
    qorm_test::LockedPath locked(at.folder.path());
    if (!locked.locked()) GTEST_SKIP() << "cannot make a folder unwritable here (no chmod, no chattr)";
    const auto result = at.run({"version", "update", "--url", at.base()});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err, fmt::format("Error: permission denied: cannot write to {}. Re-run with sudo, or move the "
                                      "binary to a directory you own (e.g. ~/.local/bin/qorm).\n",
                                      at.folder.path().string()));
    // No reply was set for the listing. An empty journal shows that the folder is tried before the
    // registry is contacted.
    EXPECT_TRUE(at.registry.journal().empty());
}

}  // namespace
