/*
 * Runs the version check against a fake package registry and compares everything it prints, word
 * for word. A row scripts the registry's answer through the fixture, runs the check, then reads
 * the captured output and, where it matters, the journal of requests sent. The release train is
 * judged from a version listing, the latest train from a checksum file compared with the digest of
 * the running program. Registry trouble is expected as printed text, not as an exception.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qorm/commands/version/registry_fixture.hpp"
#include "qorm/commands/version/version.hpp"

namespace {

namespace v = qorm::commands::version;
namespace c = qorm::commands::version::check;
using qorm_test::RegistryFixture;
using support::Reply;

// The in-process tests' build is 0.1.0 at commit 0123456789ab.
TEST(VersionCheck, ReleaseTrain) {
    // `listing` is the JSON body the registry answers with; `text` is the whole output, so an
    // extra line fails the row too.
    struct Row {
        const char* listing;
        const char* text;
    };
    // Compared with 0.1.0: a pre-release of a higher version (0.2.0-rc.1) is offered, while
    // 0.1.0-rc.1 sorts below 0.1.0 and is not. `other` at v9.0.0 is ignored because the base URL
    // ends in another package name. 0.1.0+1 has equal precedence, but build metadata ranks above
    // none, so it counts as newer. An empty listing reads as up to date.
    const Row rows[] = {
        {R"([{"name":"brankel","version":"v0.0.9"},{"name":"brankel","version":"v0.1.0"}])",
         "Up to date (release train, running: 0.1.0).\n"},
        {R"([{"name":"brankel","version":"v0.2.0-rc.1"}])",
         "New version available on the release train: 0.2.0-rc.1 (running: 0.1.0)\n"
         "Run `qorm version update` to install.\n"},
        {R"([{"name":"brankel","version":"v0.1.0-rc.1"},{"name":"other","version":"v9.0.0"}])",
         "Up to date (release train, running: 0.1.0).\n"},
        {R"([{"name":"brankel","version":"v0.1.0+1"}])",
         "New version available on the release train: 0.1.0+1 (running: 0.1.0)\n"
         "Run `qorm version update` to install.\n"},
        {"[]", "Up to date (release train, running: 0.1.0).\n"},
    };
    for (const Row& row : rows) {
        // A new fixture per row starts with an empty output and journal, so the count of one
        // request below belongs to this run alone.
        RegistryFixture f;
        f.publish(row.listing);
        f.h.run(c::run(f.h.context(), {f.base(), qorm::cli::Train::Release}));
        EXPECT_EQ(f.h.out.text(), row.text) << row.listing;
        EXPECT_EQ(f.h.tracker.journal().size(), 1u);
    }
}

TEST(VersionCheck, AnUnreachableRegistryOrABadBaseIsReportedAndSucceeds) {
    RegistryFixture f;
    f.h.tracker.on("GET", RegistryFixture::list_target, Reply::status(500, "down"));
    f.h.mode(true, false);
    struct Row {
        std::string base;
        std::optional<qorm::cli::Train> train;
        std::string tail;
    };
    // Three points of failure: the server answers 500, the base has no /api/packages/ part, and
    // the latest train's checksum URL is plain http on a host that is not loopback. Context and
    // cause are joined with a colon into one line.
    const Row rows[] = {
        {f.base(), qorm::cli::Train::Release,
         fmt::format("version list {0}: HTTP status 500 Internal Server Error for {0}", f.list_url())},
        {"https://h.example/nothing", qorm::cli::Train::Release,
         "update base https://h.example/nothing is not a Generic Package URL (missing /api/packages/)"},
        {"http://registry.example/nothing", qorm::cli::Train::Latest,
         "GET http://registry.example/nothing/latest/qorm-linux-x86_64.sha256: refusing to fetch "
         "http://registry.example/nothing/latest/qorm-linux-x86_64.sha256: the package registry is reached over "
         "https only (http only on a loopback host)"},
    };
    for (const Row& row : rows) {
        // The fixture is shared by the rows, so the previous row's text has to go before the exact
        // comparison.
        f.h.out.clear();
        f.h.run(c::run(f.h.context(), {row.base, row.train}));
        EXPECT_EQ(f.h.out.text(), "Could not check for updates from the package registry: " + row.tail + "\n");
    }
}

TEST(VersionCheck, LatestTrainComparesTheSidecarWithTheRunningFile) {
    // Hashing this large test program is slow: done once here, once per row that needs it.
    const std::string running = *c::running_digest();
    struct Row {
        Reply sidecar;
        const char* text;
    };
    // An upper-case copy of the digest shows that letter case does not matter in the comparison.
    // The cast to unsigned char is needed because `toupper` is undefined for negative values.
    std::string upper = running;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Sixty-four times `a` is a well-formed digest that differs, hence a new build. A 404 and a
    // body without a digest end in the same answer: freshness unknown, not an error.
    const Row rows[] = {
        {Reply::status(200, "SHA256 (qorm-linux-x86_64) = " + upper + "\n"),
         "Up to date (latest train, build 0123456789ab).\n"},
        {Reply::status(200, std::string(64, 'a') + "  qorm-linux-x86_64\n"),
         "New build available on the latest train (running 0123456789ab).\nRun `qorm version update` to install.\n"},
        {Reply::status(404),
         "Could not determine freshness on the latest train (running 0123456789ab): the published `latest` build "
         "has no checksum sidecar to compare against.\n"},
        {Reply::status(200, "no digest"),
         "Could not determine freshness on the latest train (running 0123456789ab): the published `latest` build "
         "has no checksum sidecar to compare against.\n"},
    };
    for (const Row& row : rows) {
        RegistryFixture f;
        const std::string path = "/api/packages/quillfen/generic/brankel/latest/qorm-linux-x86_64.sha256";
        f.h.tracker.on("GET", path, row.sidecar);
        f.h.run(c::run(f.h.context(), {f.base(), qorm::cli::Train::Latest}));
        EXPECT_EQ(f.h.out.text(), row.text);
        ASSERT_EQ(f.h.tracker.journal().size(), 1u);
        EXPECT_EQ(f.h.tracker.journal()[0].target, path);
    }
    // Called directly because the program running this test can read its own file. The missing
    // running digest decides the text even though a published digest is given.
    EXPECT_EQ(c::describe_latest("b", std::nullopt, running),
              "Could not determine freshness on the latest train (running b): the running binary could not be read "
              "to hash it.");
}

}  // namespace
