/*
 * Runs the token check against a fake tracker and compares the printed line or JSON, the request
 * sent and the error chain. The fixture adds to the shared harness the two ways of choosing a
 * configuration, an explicit file or an instance name; with neither set, the stored pointer
 * decides. Replies are registered before the command runs, and the tracker's journal then shows
 * which token went out, or that no request was made.
 */
#include <gtest/gtest.h>

#include "qorm/commands/auth/auth.hpp"
#include "qorm/commands/command_harness.hpp"

namespace {

using qorm::commands::ConfigChoice;
using qorm_test::CommandHarness;
using support::Reply;

constexpr const char* kVerifyMe = "/api/users/me?fields=id,login,fullName,email,banned";
// The null email and the absent banned flag come out as "" and false in the JSON form, and $type
// is dropped.
constexpr const char* kUser = R"({"id":"1-2","login":"jd","fullName":"Jane Doe","email":null,"$type":"User"})";

struct Verify : CommandHarness {
    std::optional<std::filesystem::path> config;
    std::optional<std::string_view> instance;

    // Hides the harness's run(), which therefore needs its qualified name here. The context is a
    // named local, so it outlives the operation, which has finished when this returns.
    void run(bool json) {
        const auto ctx = context();
        CommandHarness::run(qorm::commands::auth::verify::run(ctx, {.json = json}, ConfigChoice{config, instance}));
    }
};

TEST(AuthVerify, NamesTheUserTheUrlAndTheSource) {
    Verify h;
    h.write_instance("work", h.tracker.base_url(), "perm:w");
    h.write_instance("home", "https://h.example.com", "perm:h");
    h.write_pointer("home");
    // The chosen name wins over the pointer, which says home: the printed URL and the token perm:w
    // both belong to work.
    h.instance = "work";
    h.tracker.on("GET", kVerifyMe, Reply::json(200, kUser));
    h.run(false);
    EXPECT_EQ(h.out.text(),
              fmt::format("OK: authenticated as jd (Jane Doe) on {} (instance 'work').\n", h.tracker.base_url()));
    const auto journal = h.tracker.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].target, kVerifyMe);
    EXPECT_EQ(journal[0].header("Authorization"), "Bearer perm:w");
}

TEST(AuthVerify, JsonIsPrintedEvenWhenQuietAndTheTextLineIsNot) {
    Verify h;
    h.write_instance("work", h.tracker.base_url(), "perm:w");
    h.write_pointer("work");
    h.tracker.on("GET", kVerifyMe, Reply::json(200, kUser));
    h.mode(true, false);
    h.run(false);
    EXPECT_EQ(h.out.text(), "");
    // No clear() is needed before this second run, as the quiet text run left the stream empty.
    h.run(true);
    EXPECT_EQ(h.out.text(),
              "{\n"
              "  \"ok\": true,\n"
              "  \"instance\": \"instance 'work'\",\n"
              "  \"user\": {\n"
              "    \"id\": \"1-2\",\n"
              "    \"login\": \"jd\",\n"
              "    \"fullName\": \"Jane Doe\",\n"
              "    \"email\": \"\",\n"
              "    \"banned\": false\n"
              "  }\n"
              "}\n");
}

TEST(AuthVerify, AConfigFileShowsItsPathAndAnEmptyNameShowsTheLoginAlone) {
    Verify h;
    const auto file = h.home() / "qorm.yml";
    qorm_test::write_text(file, fmt::format("url: {}/\ntoken: perm:f\n", h.tracker.base_url()));
    h.config = file;
    // With an empty full name the parentheses go too, and the missing id is no error.
    h.tracker.on("GET", kVerifyMe, Reply::json(200, R"({"login":"jd","fullName":""})"));
    h.run(false);
    // The URL as stored, trailing slash and all.
    EXPECT_EQ(h.out.text(),
              fmt::format("OK: authenticated as jd on {}/ ({}).\n", h.tracker.base_url(), file.string()));
}

TEST(AuthVerify, Failures) {
    {
        Verify h;
        h.write_instance("work", h.tracker.base_url(), "perm:w");
        h.write_pointer("work");
        // The HTTP error is the inner entry, below the step that was tried. Asking for JSON does
        // not turn the failure into output.
        h.tracker.on("GET", kVerifyMe, Reply::json(401, R"({"error":"denied"})"));
        EXPECT_EQ(h.failure([&] { h.run(true); }),
                  (std::vector<std::string>{"verify token against /api/users/me",
                                            fmt::format("HTTP 401 from {}{}: {{\"error\":\"denied\"}}",
                                                        h.tracker.base_url(), kVerifyMe)}));
        EXPECT_EQ(h.out.text(), "");
    }
    {
        Verify h;
        // An empty token is caught before any request, as the empty journal shows.
        h.write_instance("work", h.tracker.base_url(), "");
        h.write_pointer("work");
        EXPECT_EQ(h.failure([&] { h.run(false); }),
                  std::vector<std::string>{"url and token must be set; run 'qorm auth login --base-url <url>'"});
        EXPECT_TRUE(h.tracker.journal().empty());
    }
    {
        // Nothing is stored and the harness clears the environment variables, so no source is left
        // to choose.
        Verify h;
        EXPECT_EQ(h.failure([&] { h.run(false); }),
                  std::vector<std::string>{
                      "no instance configured. Run `qorm auth login --base-url <url>` to create one."});
    }
}

}  // namespace
