/*
 * Checks how the user commands build their request paths and how they print one user, a list of
 * users or a failure. Each test registers a reply on the fixture's fake tracker, runs a command
 * through it and compares the exact output. Where encoding matters, the recorded target is
 * compared too. Tests that run several commands on one fixture clear the output in between when
 * they need to see only the latest.
 */
#include "qorm/commands/user/user.hpp"

#include <gtest/gtest.h>

#include "qorm/commands/tracker_fixture.hpp"

namespace {

using qorm::cli::UserCommands;
using qorm::commands::ConfigChoice;
using qorm::commands::Context;
using qorm_test::TrackerFixture;
using support::Match;
using support::Reply;

// Comes without the leading "?", which each use adds. The field order matters, because it is
// compared as literal text in the targets.
constexpr const char* kUserFields = "fields=id,login,fullName,email,banned";

auto user_command(UserCommands cmd) {
    return [cmd](const Context& ctx, ConfigChoice choice) { return qorm::commands::user::run(ctx, cmd, choice); };
}

TEST(UserMe, OneLineWithOrWithoutTheFullName) {
    // A null full name drops the parentheses altogether. A full name equal to the login is still
    // printed, and the last row shows that a missing id does no harm.
    const std::pair<const char*, const char*> rows[] = {
        {R"({"id":"1-1","login":"jd","fullName":"Jane Doe"})", "jd (Jane Doe)\n"},
        {R"({"id":"1-1","login":"jd","fullName":null})", "jd\n"},
        {R"({"login":"jd","fullName":"jd"})", "jd (jd)\n"},
    };
    for (const auto& [reply, expected] : rows) {
        TrackerFixture f;
        f.h.tracker.on("GET", fmt::format("/api/users/me?{}", kUserFields), Reply::json(200, reply));
        f.run(user_command({UserCommands::Me{}}));
        EXPECT_EQ(f.h.out.text(), expected);
    }
}

TEST(UserMe, JsonAndFailure) {
    TrackerFixture f;
    const std::string me = fmt::format("/api/users/me?{}", kUserFields);
    f.h.tracker.on("GET", me, Reply::json(200, R"({"id":"1-1","login":"jd","email":null,"banned":true})"));
    f.run(user_command({UserCommands::Me{{.json = true}}}));
    // A missing full name and a null email both come out as empty strings, so the JSON keeps the
    // same keys for every user.
    EXPECT_EQ(f.h.out.text(),
              "{\n  \"id\": \"1-1\",\n  \"login\": \"jd\",\n  \"fullName\": \"\",\n  \"email\": \"\",\n  \"banned\": true\n}\n");

    // Registering the same target again takes over from the earlier reply, so the next run gets
    // the 401.
    f.h.tracker.on("GET", me, Reply::json(401, "{}"));
    EXPECT_EQ(f.fail(user_command({UserCommands::Me{}})),
              (std::vector<std::string>{"fetch /users/me", fmt::format("HTTP 401 from {}{}: {{}}", f.h.tracker.base_url(), me)}));
}

TEST(UserList, QueryAndTopInThePath) {
    // An empty query is left out like an absent one, but a blank one is sent as %20%20. The "#"
    // has to be encoded as %23, since a bare one would start a URL fragment. Without a limit, 50
    // is sent.
    const std::pair<qorm::cli::UserListArgs, std::string> rows[] = {
        {{}, "&$top=50"},
        {{.query = ""}, "&$top=50"},
        {{.query = "  "}, "&$top=50&query=%20%20"},
        {{.query = "a b#", .top = 5}, "&$top=5&query=a%20b%23"},
    };
    for (const auto& [args, tail] : rows) {
        TrackerFixture f;
        f.h.tracker.on("GET", "/api/users", Reply::json(200, "[]"), Match::path);
        f.run(user_command({UserCommands::List{args}}));
        EXPECT_EQ(f.targets(), std::vector<std::string>{fmt::format("/api/users?{}{}", kUserFields, tail)});
        EXPECT_EQ(f.h.out.text(), "No users matched.\n");
    }
}

TEST(UserList, TableOrJson) {
    TrackerFixture f;
    f.h.tracker.on("GET", "/api/users",
                   Reply::json(200, R"([{"id":"1","login":"ann","fullName":"Ann A","email":"ann@x.org"},{"id":"2","login":"bob","fullName":null,"email":null}])"),
                   Match::path);
    f.run(user_command({UserCommands::List{}}));
    // Null names and emails become blank cells. Each column is as wide as its longest entry,
    // heading included, plus a space on either side: "FULL NAME" has 9 characters, which gives 11
    // dashes.
    EXPECT_EQ(f.h.out.text(),
              "+-------+-----------+-----------+\n"
              "| LOGIN | FULL NAME | EMAIL     |\n"
              "+===============================+\n"
              "| ann   | Ann A     | ann@x.org |\n"
              "|-------+-----------+-----------|\n"
              "| bob   |           |           |\n"
              "+-------+-----------+-----------+\n");

    // Output builds up across runs, so the table is cleared before the JSON is compared.
    f.h.out.clear();
    f.h.tracker.on("GET", "/api/users", Reply::json(200, "[]"), Match::path);
    f.run(user_command({UserCommands::List{{.json = true}}}));
    EXPECT_EQ(f.h.out.text(), "[]\n");

    f.h.tracker.on("GET", "/api/users", Reply::json(400, "bad"), Match::path);
    const auto chain = f.fail(user_command({UserCommands::List{}}));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "list users");
}

TEST(UserShow, EncodesTheLoginAndNamesItAsTypedOnFailure) {
    TrackerFixture f;
    // The space in the login has to arrive as %20 in the path, ahead of the query.
    f.h.tracker.on("GET", fmt::format("/api/users/a%20b?{}", kUserFields),
                   Reply::json(200, R"({"id":"1-9","login":"a b","fullName":"","email":"ab@x.org","banned":true})"));
    f.run(user_command({UserCommands::Show{{.login = "a b"}}}));
    // Labels are padded to 11 characters so the values line up, which leaves a trailing space
    // after an empty full name.
    EXPECT_EQ(f.h.out.text(),
              "login:     a b\n"
              "full name: \n"
              "email:     ab@x.org\n"
              "banned:    true\n"
              "id:        1-9\n");

    f.h.out.clear();
    // No route is registered for this login, so the fake tracker answers 404. The slash is encoded
    // as %2F to stay within one path segment, while the error message keeps the login as typed.
    const auto chain = f.fail(user_command({UserCommands::Show{{.login = "a/b"}}}));
    const std::string path = fmt::format("/api/users/a%2Fb?{}", kUserFields);
    // The journal still holds the first lookup, so only its last entry belongs to this run.
    EXPECT_EQ(f.h.tracker.journal().back().target, path);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "get user a/b");
    // Only the start is compared, because the text after the path comes from the fake tracker's
    // own 404 reply.
    EXPECT_TRUE(chain[1].starts_with(fmt::format("HTTP 404 from {}{}", f.h.tracker.base_url(), path))) << chain[1];
    EXPECT_EQ(f.h.out.text(), "");
}

TEST(UserShow, Json) {
    TrackerFixture f;
    f.h.tracker.on("GET", fmt::format("/api/users/jd?{}", kUserFields), Reply::json(200, R"({"id":"1","login":"jd","fullName":"J","email":"e","banned":false})"));
    f.run(user_command({UserCommands::Show{{.login = "jd", .json = true}}}));
    EXPECT_EQ(f.h.out.text(),
              "{\n  \"id\": \"1\",\n  \"login\": \"jd\",\n  \"fullName\": \"J\",\n  \"email\": \"e\",\n  \"banned\": false\n}\n");
}

}  // namespace
