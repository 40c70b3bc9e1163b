/*
 * Checks the user calls against a scripted tracker: one user by login, the token's own user, and a
 * listing with an optional query. The main concern is the exact request target, so replies are
 * registered under the full target and the journal is compared with it. The returned user matters
 * less and comes from one shared reply.
 */
#include "quarnet/api/users.hpp"

#include <gtest/gtest.h>

#include "support/tracker_session.hpp"

namespace {

// The same reply serves whichever login is asked for, so its `a/b` need not match the request. The
// null email must not make the read fail.
constexpr const char* kUser = R"({"id":"1-2","login":"a/b","fullName":"A B","email":null,"banned":true})";

TEST(Users, LoginsArePercentEncodedInThePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"a/b", "/api/users/a%2Fb?fields=id,login,fullName,email,banned"},
        {"jo doe", "/api/users/jo%20doe?fields=id,login,fullName,email,banned"},
        {"x~y_z.1", "/api/users/x~y_z.1?fields=id,login,fullName,email,banned"},
    };
    for (const auto& [login, target] : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", target, support::Reply::json(200, kUser));
        const auto user = s.run(quarnet::api::get_user(s.client(), login));
        EXPECT_EQ(user.full_name, "A B");
        EXPECT_TRUE(user.banned);
        ASSERT_EQ(s.tracker.journal().size(), 1u);
        EXPECT_EQ(s.tracker.journal()[0].target, target);
    }
}

TEST(Users, TheTokensOwnUser) {
    support::TrackerSession s;
    s.tracker.on("GET", "/api/users/me?fields=id,login,fullName,email,banned", support::Reply::json(200, kUser));
    EXPECT_EQ(s.run(quarnet::api::get_user_me(s.client())).login, "a/b");
}

TEST(Users, ListingPathIsOneRequest) {
    struct Case {
        std::optional<std::string> query;
        std::uint32_t top;
        std::string target;
    };
    // A missing query and an empty one both leave the parameter out, but two spaces count as a
    // query and are sent as `%20%20`. A `top` of 0 is sent as it is, and the row that comes back
    // is still returned.
    const Case cases[] = {
        {std::nullopt, 20, "/api/users?fields=id,login,fullName,email,banned&$top=20"},
        {"", 20, "/api/users?fields=id,login,fullName,email,banned&$top=20"},
        {"  ", 0, "/api/users?fields=id,login,fullName,email,banned&$top=0&query=%20%20"},
        {"jo d+e", 5, "/api/users?fields=id,login,fullName,email,banned&$top=5&query=jo%20d%2Be"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", c.target, support::Reply::json(200, std::string("[") + kUser + "]"));
        EXPECT_EQ(s.run(quarnet::api::list_users(s.client(), c.query, c.top)).size(), 1u) << c.target;
        ASSERT_EQ(s.tracker.journal().size(), 1u);
        EXPECT_EQ(s.tracker.journal()[0].target, c.target);
    }
}

}  // namespace
