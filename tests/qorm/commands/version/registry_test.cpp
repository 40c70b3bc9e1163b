/*
 * Covers how a package base URL becomes listing and download URLs, how the newest version is
 * picked from a listing, and how the listing is fetched. The first tests call plain functions with
 * no network; the later ones script an answer on the fake registry, run the fetch, and inspect the
 * result, the request or the chain of error messages. In a chain, element 0 is the outermost
 * context and the next one its cause.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qorm/commands/version/registry_fixture.hpp"
#include "qorm/commands/version/version.hpp"

namespace {

namespace v = qorm::commands::version;
using qorm_test::RegistryFixture;
using support::Reply;

// Turning a missing version into "none" lets both outcomes be compared as text and shown readably
// when a test fails.
std::string text_of(const std::optional<base::semver::Version>& version) {
    return version ? version->to_string() : "none";
}

TEST(VersionRegistry, ListUrlAndPackageNameOfABase) {
    struct Row {
        const char* base;
        const char* list_url;
    };
    // Trailing slashes are dropped, and a path in front of /api/packages/ (here /x) is kept. Owner
    // and name go over as typed: `o w` and `n&m` are not percent-encoded by this function.
    const Row good[] = {
        {"https://h.example/api/packages/quillfen/generic/brankel",
         "https://h.example/api/v1/packages/quillfen?type=generic&q=brankel"},
        {"https://h.example/api/packages/quillfen/generic/brankel///",
         "https://h.example/api/v1/packages/quillfen?type=generic&q=brankel"},
        {"http://127.0.0.1:9/x/api/packages/o w/generic/n&m", "http://127.0.0.1:9/x/api/v1/packages/o w?type=generic&q=n&m"},
    };
    for (const Row& row : good) EXPECT_EQ(v::build_version_list_url(row.base), row.list_url) << row.base;
    EXPECT_EQ(v::base_package_name("https://h.example/api/packages/quillfen/generic/brankel//"), "brankel");
    // Text without any slash is its own last segment.
    EXPECT_EQ(v::base_package_name("brankel"), "brankel");

    // These contain /api/packages/ but have the wrong shape after it: one segment too many, a type
    // other than generic, an empty owner, no name. The first also ends in a slash, which shows
    // that the message quotes the base untrimmed.
    const char* not_generic[] = {
        "https://h.example/api/packages/quillfen/generic/brankel/extra/",
        "https://h.example/api/packages/quillfen/npm/brankel",
        "https://h.example/api/packages//generic/brankel",
        "https://h.example/api/packages/quillfen/generic",
    };
    for (const char* base : not_generic) {
        try {
            v::build_version_list_url(base);
            // Reached only when nothing was thrown; without it an accepted bad base would pass
            // unnoticed.
            ADD_FAILURE() << base;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), fmt::format("update base {} is not of the form "
                                                "https://<host>/api/packages/<owner>/generic/<name>",
                                                base));
        }
    }
    // A base that lacks /api/packages/ altogether gets a message of its own, separate from the
    // wrong-shape one above.
    try {
        v::build_version_list_url("https://h.example/packages/x/generic/y/");
        ADD_FAILURE();
    } catch (const std::exception& error) {
        // `what()` is a C string and so is the literal, so EXPECT_EQ would compare pointers here,
        // not text.
        EXPECT_STREQ(error.what(), "update base https://h.example/packages/x/generic/y/ is not a Generic Package URL "
                                   "(missing /api/packages/)");
    }
}

TEST(VersionRegistry, NewestPublishedVersionAndDownloadUrls) {
    // Traced for `brankel`: 1.10.0 beats 1.9.9-rc.1 and 1.2.0 because parts compare as numbers,
    // not text. `latest` is no version, `V2.0.0` has an upper-case prefix, and `vv3.0.0` still has
    // a v after one is removed, so these are skipped. `Brankel` differs in case and is another
    // package.
    const std::vector<v::PackageEntry> listing = {
        {"brankel", "v1.2.0"}, {"brankel", "v1.9.9-rc.1"}, {"brankel", "1.10.0"},
        {"brankel", "latest"}, {"other", "v9.0.0"},        {"brankel", "V2.0.0"},
        {"brankel", "vv3.0.0"}, {"Brankel", "4.0.0"},
    };
    EXPECT_EQ(text_of(v::max_published_version(listing, "brankel")), "1.10.0");
    // With no name given the filter is off, and 9.0.0 of `other` wins.
    EXPECT_EQ(text_of(v::max_published_version(listing, std::nullopt)), "9.0.0");
    // An empty listing and one holding nothing but `latest` both give no version, not an error.
    EXPECT_EQ(text_of(v::max_published_version({}, "brankel")), "none");
    const std::vector<v::PackageEntry> only_latest = {{"brankel", "latest"}};
    EXPECT_EQ(text_of(v::max_published_version(only_latest, "brankel")), "none");
    // Equal precedence: build metadata decides, absent first.
    const std::vector<v::PackageEntry> metadata = {{"brankel", "v1.0.0+b"}, {"brankel", "v1.0.0"}, {"brankel", "1.0.0+a"}};
    // The order is 1.0.0, then 1.0.0+a, then 1.0.0+b, whatever the order in the listing.
    EXPECT_EQ(text_of(v::max_published_version(metadata, "brankel")), "1.0.0+b");

    // The version's folder gets a `v` in front even though the parsed text had none; the other
    // builder uses the fixed folder `latest`. Both trim the slashes at the end of the base.
    const auto rc = base::semver::parse("1.2.3-rc.1");
    EXPECT_EQ(v::build_release_url("https://h/api/packages/o/generic/n//", "qorm-linux-x86_64", *rc),
              "https://h/api/packages/o/generic/n/v1.2.3-rc.1/qorm-linux-x86_64");
    EXPECT_EQ(v::build_download_url("https://h/api/packages/o/generic/n/", "qorm-linux-x86_64"),
              "https://h/api/packages/o/generic/n/latest/qorm-linux-x86_64");
}

TEST(VersionRegistry, FetchSendsOneBareGetAndReadsTheListing) {
    RegistryFixture f;
    f.publish(R"([{"name":"brankel","version":"v0.3.0","id":7},{"name":"brankel","version":"latest"}])");
    // The added slash must not change the target requested, which is compared below. The unknown
    // `id` field and the `latest` entry in the listing do no harm.
    const auto newest = f.h.run(v::fetch_latest_version(f.h.context().io, f.base() + "/"));
    EXPECT_EQ(text_of(newest), "0.3.0");
    const auto journal = f.h.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].target, RegistryFixture::list_target);
    // Host is the one header allowed, so a credential or any other header added to registry
    // requests fails here.
    for (const auto& [name, value] : journal[0].headers) {
        EXPECT_TRUE(name == "Host") << "header of our own: " << name << ": " << value;
    }
}

TEST(VersionRegistry, FetchFailuresCarryTheListUrl) {
    struct Row {
        Reply reply;
        std::string context;
        std::string cause;  ///< the start of the next message
    };
    RegistryFixture f;
    const std::string url = f.list_url();
    // The outer message names the stage: `version list` for an HTTP error status, `parse version
    // list from` for a body that is cut off or lacks the expected fields, `GET` when no usable
    // answer came. An empty cause matches any text, so those rows check just the context and that
    // a cause exists.
    const Row rows[] = {
        {Reply::status(503), fmt::format("version list {}", url),
         fmt::format("HTTP status 503 Service Unavailable for {}", url)},
        {Reply::status(404), fmt::format("version list {}", url), "HTTP status 404 Not Found"},
        {Reply::json(200, R"([{"name":"brankel"}])"), fmt::format("parse version list from {}", url),
         "missing field `version`"},
        {Reply::json(200, R"([{"name":"brankel","version":3}])"), fmt::format("parse version list from {}", url), ""},
        {Reply::broken_body(200, "[{"), fmt::format("parse version list from {}", url), ""},
        {Reply::no_answer(), fmt::format("GET {}", url), ""},
        // A redirect to plain http is not followed.
        {Reply::status(302).header("Location", "http://127.0.0.1:1/list"), fmt::format("GET {}", url),
         fmt::format("refusing to follow the redirect from {} to http://127.0.0.1:1/list: only https targets are "
                     "followed",
                     url)},
    };
    for (const Row& row : rows) {
        // The rows reuse one target, so this relies on the newest registration being the one
        // answered.
        f.h.tracker.on("GET", RegistryFixture::list_target, row.reply);
        const auto chain = f.h.failure([&] { f.h.run(v::fetch_latest_version(f.h.context().io, f.base())); });
        // Stops the test before `chain[1]` is read from a chain that is too short.
        ASSERT_GE(chain.size(), 2u) << row.context;
        EXPECT_EQ(chain[0], row.context);
        EXPECT_TRUE(chain[1].starts_with(row.cause)) << chain[1];
    }
}

TEST(VersionRegistry, OnlyHttpsOrLoopbackHttpIsFetched) {
    RegistryFixture f;
    // Plain http fails for a remote host, ftp fails even on loopback, and text that is no URL gets
    // the same message. A chain of length one shows that the refusal wraps no transport error.
    for (const char* url : {"http://registry.example/api/packages/o/generic/n", "ftp://127.0.0.1/x", "not a url"}) {
        const auto chain = f.h.failure([&] { f.h.run(v::registry_get(f.h.context().io, url)); });
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0], fmt::format("refusing to fetch {}: the package registry is reached over https only (http "
                                        "only on a loopback host)",
                                        url));
    }
    // The name `localhost` counts as loopback as well, not just the numeric address.
    const std::string localhost = fmt::format("http://localhost:{}/sidecar", f.h.tracker.port());
    f.h.tracker.on("GET", "/sidecar", Reply::status(200, "ok"));
    EXPECT_EQ(f.h.run(v::registry_get(f.h.context().io, localhost)).body, "ok");
}

}  // namespace
