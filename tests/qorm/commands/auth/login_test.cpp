/*
 * Checks login from the typed address to the files it leaves. Login checks an explicit instance
 * name, prompts for the token, asks the tracker who the user is, and saves address and token once
 * that answer has parsed. They go to an instance in the store or, with a config path, to that
 * file; a store login also writes the default pointer when none exists. The failure cases rely on
 * this order and count prompts or requests to show how far a run came.
 */
#include <gtest/gtest.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm::commands::ConfigChoice;
using qorm::commands::auth::login::normalize_base_url;
using qorm_test::CommandHarness;
using qorm_test::mode_of;
using qorm_test::read_text;
using support::Reply;

constexpr const char* kMe = "/api/users/me?fields=login,fullName";

// Joins a harness with the choice of target: while config is unset login writes to the store, and
// once set to that file. The instance is passed as a view, so its text must outlive the call.
struct Login {
    CommandHarness h;
    std::optional<std::filesystem::path> config;

    void run(const std::string& base_url, std::optional<std::string_view> instance = std::nullopt) {
        auto ctx = h.context();
        h.run(qorm::commands::auth::login::run(ctx, base_url, ConfigChoice{config, instance}));
    }
    std::vector<std::string> fail(const std::string& base_url, std::optional<std::string_view> instance = std::nullopt) {
        return h.failure([&] { run(base_url, instance); });
    }
};

// Outer whitespace goes first and trailing slashes after it; the other way round, the spaces would
// shield the slashes in the first row. Unicode spaces count too, here a no-break and an
// ideographic one. A path stays, a missing scheme is not added, and slashes alone become an empty
// string.
TEST(AuthLogin, NormalizesTheBaseUrl) {
    const std::pair<const char*, const char*> rows[] = {
        {"  https://t.example.com//  ", "https://t.example.com"},
        {"https://t.example.com/youtrack/", "https://t.example.com/youtrack"},
        {"\u00a0https://t.example.com\u3000", "https://t.example.com"},
        {" // ", ""},
        {"t.example.com", "t.example.com"},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(normalize_base_url(input), expected) << input;
}

TEST(AuthLogin, FirstLoginVerifiesStoresAndSetsTheDefault) {
    Login login;
    auto& h = login.h;
    // The extra $type key shows that unknown members of the answer are ignored.
    h.tracker.on("GET", kMe, Reply::json(200, R"({"login":"jd","fullName":"Jane Doe","$type":"Me"})"));
    // The spaces and line end around the answer must reach neither the Authorization header nor
    // the file; both hold perm:abc.
    h.answers.push_back("  perm:abc  \n");
    login.run("  " + h.tracker.base_url() + "// ", "work");

    EXPECT_EQ(h.prompts, std::vector<std::string>{"API token: "});
    const auto journal = h.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].method, "GET");
    EXPECT_EQ(journal[0].target, kMe);
    EXPECT_EQ(journal[0].header("Authorization"), "Bearer perm:abc");
    EXPECT_EQ(journal[0].header("Accept"), "application/json");

    EXPECT_EQ(h.out.text(), fmt::format("Authenticated as jd (Jane Doe) on {}\n"
                                        "Saved credentials to instance 'work'\n"
                                        "Set default instance to 'work'\n",
                                        h.tracker.base_url()));
    EXPECT_EQ(read_text(h.instance_file("work")), fmt::format("url: {}\ntoken: perm:abc\n", h.tracker.base_url()));
    // The file holds the token in plain text, so its mode lets the owner alone read and write it.
    EXPECT_EQ(mode_of(h.instance_file("work")), 0600u);
    // No pointer existed before, so the first login makes its instance the default.
    EXPECT_EQ(read_text(h.pointer_file()), "default: work\n");
}

TEST(AuthLogin, LaterLoginKeepsTheDefaultAndTheInstanceSettings) {
    Login login;
    auto& h = login.h;
    h.write_pointer("home");
    h.write_instance("home", "https://old.example.com", "old");
    // Login replaces url and token but keeps the other settings, so a new token does not cost the
    // user the sprint and board.
    h.write_instance("work", "https://old.example.com", "old", "default_sprint: S1\nboard_name: Main\n");
    // A null full name leaves out the parentheses after the login; the next test gets the same
    // from an empty one.
    h.tracker.on("GET", kMe, Reply::json(200, R"({"login":"jd","fullName":null})"));
    h.answers.push_back("perm:new");
    // The name is trimmed, so this updates work instead of adding a second instance.
    login.run(h.tracker.base_url(), "  work ");

    EXPECT_EQ(h.out.text(), fmt::format("Authenticated as jd on {}\nSaved credentials to instance 'work'\n",
                                        h.tracker.base_url()));
    EXPECT_EQ(read_text(h.instance_file("work")),
              fmt::format("url: {}\ntoken: perm:new\ndefault_sprint: S1\nboard_name: Main\n", h.tracker.base_url()));
    EXPECT_EQ(read_text(h.pointer_file()), "default: home\n");
}

TEST(AuthLogin, ConfigFileIsWrittenWithoutTouchingTheStore) {
    Login login;
    auto& h = login.h;
    // Nothing here makes the sub folder, so login has to create it for the write to succeed.
    const auto file = h.home() / "sub" / "qorm.yml";
    login.config = file;
    h.tracker.on("GET", kMe, Reply::json(200, R"({"login":"jd","fullName":""})"));
    h.answers.push_back("perm:abc");
    // With a config path set, the instance name affects neither the target nor the messages.
    login.run(h.tracker.base_url(), "ignored");

    EXPECT_EQ(h.out.text(), fmt::format("Authenticated as jd on {}\nSaved credentials to {}\n", h.tracker.base_url(),
                                        file.string()));
    EXPECT_EQ(read_text(file), fmt::format("url: {}\ntoken: perm:abc\n", h.tracker.base_url()));
    // Neither an instance file nor a default pointer was written, so the store folder does not
    // even exist.
    EXPECT_FALSE(std::filesystem::exists(h.store()));
}

TEST(AuthLogin, QuietAndDryRunChangeNothing) {
    Login login;
    auto& h = login.h;
    // Both quiet and dry run are on, and login still verifies, saves and prints as it does without
    // them.
    h.mode(true, true);
    h.tracker.on("GET", kMe, Reply::json(200, R"({"login":"jd"})"));
    h.answers.push_back("perm:abc");
    login.run(h.tracker.base_url(), "work");
    // The three lines are the authenticated user, the saved instance and the new default.
    EXPECT_EQ(std::count(h.out.text().begin(), h.out.text().end(), '\n'), 3);
    EXPECT_TRUE(std::filesystem::exists(h.instance_file("work")));
    EXPECT_TRUE(std::filesystem::exists(h.pointer_file()));
}

// Each failure writes nothing; the rows say whether the tracker was asked.
TEST(AuthLogin, FailuresWriteNothing) {
    // An unset reply registers no route, and an unset instance makes login derive the name from
    // the host. The chain lists the expected outer messages, and requests is the number of calls
    // the tracker must have seen.
    struct Row {
        const char* name;
        std::optional<Reply> reply;
        std::string answer;
        std::optional<std::string> instance;
        std::vector<std::string> chain;  ///< "{url}" stands for the tracker's base URL
        std::size_t requests;
    };
    const std::string me_url = std::string("{url}") + kMe;
    // A blank token and a bad explicit name stop login before any request. A derived name is
    // worked out after the token is accepted, so the IP host row counts one request yet saves
    // nothing. The single request in the 500 and 302 rows shows that login neither retries nor
    // follows a redirect.
    const std::vector<Row> rows = {
        {"401", Reply::json(401, R"({"error":"x"})"), "t", "work",
         {"token rejected by {url} (HTTP 401 Unauthorized); not saved"}, 1},
        {"403", Reply::json(403, "{}"), "t", "work", {"token rejected by {url} (HTTP 403 Forbidden); not saved"}, 1},
        {"500 not retried", Reply::status(500, "down\nfor maintenance"), "t", "work",
         {"unexpected response from {url} (HTTP 500 Internal Server Error): down\nfor maintenance"}, 1},
        {"redirect", Reply::status(302, "moved"), "t", "work", {"unexpected response from {url} (HTTP 302 Found): moved"}, 1},
        {"no login", Reply::json(200, R"({"fullName":"x"})"), "t", "work", {"parse " + me_url + " response"}, 1},
        {"duplicate key", Reply::json(200, R"({"login":"a","login":"b"})"), "t", "work",
         {"parse " + me_url + " response"}, 1},
        {"blank token", std::nullopt, " \t ", "work", {"token is empty"}, 0},
        {"bad explicit name", std::nullopt, "t", "Work", {"instance name must start with a lowercase letter: 'Work'"}, 0},
        {"ip host", Reply::json(200, R"({"login":"jd"})"), "t", std::nullopt,
         {"could not derive instance name from --base-url; pass --instance <name> explicitly",
          "cannot derive instance name from IP address 127.0.0.1; pass --instance <name>"},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness for each row keeps request counts, output and store from carrying over
        // into the next.
        Login login;
        auto& h = login.h;
        if (row.reply) h.tracker.on("GET", kMe, *row.reply);
        h.answers.push_back(row.answer);
        const auto chain = login.fail(h.tracker.base_url(), row.instance);
        ASSERT_FALSE(chain.empty());
        std::vector<std::string> expected;
        for (std::string text : row.chain) {
            // Each pass replaces one five-character placeholder and searches again from the start;
            // this ends because the base URL does not contain the placeholder.
            for (std::size_t at; (at = text.find("{url}")) != std::string::npos;) {
                text.replace(at, 5, h.tracker.base_url());
            }
            expected.push_back(text);
        }
        // Compares the outer messages and lets deeper causes vary. The min keeps the range inside
        // a chain shorter than expected, and the unequal lengths then fail the check.
        EXPECT_EQ(std::vector<std::string>(chain.begin(), chain.begin() + std::min(chain.size(), expected.size())),
                  expected);
        EXPECT_EQ(h.tracker.journal().size(), row.requests);
        EXPECT_EQ(h.out.text(), "");
        EXPECT_FALSE(std::filesystem::exists(h.store()));
    }
}

TEST(AuthLogin, UnknownStatusPhraseAndUnreachableTracker) {
    {
        Login login;
        // There is no standard phrase for 599, so the message carries a fixed text in its place.
        login.h.tracker.on("GET", kMe, Reply::status(599, "odd"));
        login.h.answers.push_back("t");
        EXPECT_EQ(login.fail(login.h.tracker.base_url(), "work").front(),
                  fmt::format("unexpected response from {} (HTTP 599 <unknown status code>): odd",
                              login.h.tracker.base_url()));
    }
    {
        Login login;
        // The request is recorded although no answer comes, and the single entry shows that it is
        // not sent again.
        login.h.tracker.on("GET", kMe, Reply::no_answer());
        login.h.answers.push_back("t");
        const auto chain = login.fail(login.h.tracker.base_url(), "work");
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[0], fmt::format("GET {}{}", login.h.tracker.base_url(), kMe));
        EXPECT_EQ(login.h.tracker.journal().size(), 1u);
    }
    {
        Login login;
        login.h.answers.push_back("t");
        // This address normalizes to an empty string, so the request URL is the bare path and the
        // failure names it without a host.
        const auto chain = login.fail(" /// ", "work");
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(chain[0], fmt::format("GET {}", kMe));
    }
}

TEST(AuthLogin, APromptFailureSendsNothing) {
    Login login;
    // The harness's prompt fails when it has no answer.
    const auto chain = login.fail(login.h.tracker.base_url(), "work");
    EXPECT_EQ(chain, (std::vector<std::string>{"read token from stdin", "no terminal in this test"}));
    EXPECT_TRUE(login.h.tracker.journal().empty());
}

TEST(AuthLogin, ABadExplicitNameIsRefusedEvenWhenADefaultExists) {
    // With a default already set the pointer is not written, yet a name that
    // `auth use` and `auth logout` would refuse is still refused up front.
    Login login;
    login.h.write_pointer("home");
    // An answer is ready, so the failure cannot come from the prompt; the empty prompts list shows
    // that the name was checked first.
    login.h.answers.push_back("t");
    const auto chain = login.fail(login.h.tracker.base_url(), "my_work");
    EXPECT_EQ(chain.front(),
              "instance name contains invalid character '_': only lowercase letters, digits, and '-' allowed");
    EXPECT_TRUE(login.h.prompts.empty());
    EXPECT_TRUE(login.h.tracker.journal().empty());
    EXPECT_FALSE(std::filesystem::exists(login.h.store() / "config-my_work.yml"));
}

}  // namespace
