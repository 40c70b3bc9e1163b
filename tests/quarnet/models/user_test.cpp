/*
 * Covers the user record and the smaller author record. Neither has a required member, so an empty
 * object gives a record of empty strings, and every member is written even at its default. Tables
 * drive the reading rules and error texts, and full records are written with write_pretty and read
 * back to prove that nothing is lost.
 */
#include "quarnet/models/user.hpp"

#include <gtest/gtest.h>

#include "read_helpers.hpp"

namespace {

using base::json::read_text;
using quarnet::models::Author;
using quarnet::models::User;
using record_test::read_error;
using record_test::round;

TEST(UserRecord, ReadingAndKeysWritten) {
    struct Case {
        std::string text;
        std::string written;
    };
    // A null text reads as an empty string, and an unknown key is skipped with its whole nested
    // value. Positional input may stop early; the remaining members keep their defaults.
    const Case cases[] = {
        {"{}", R"({"id":"","login":"","fullName":"","email":"","banned":false})"},
        {"[]", R"({"id":"","login":"","fullName":"","email":"","banned":false})"},
        {R"({"login":"jo","email":null,"$type":{"deep":[{}]}})", R"({"id":"","login":"jo","fullName":"","email":"","banned":false})"},
        {R"(["1-1","jo"])", R"({"id":"1-1","login":"jo","fullName":"","email":"","banned":false})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(round<User>(c.text), c.written) << c.text;
    }
    const User user{"1-1", "jo", "Jo Doe", "jo@example.com", true};
    EXPECT_EQ(read_text<User>(base::json::write_pretty(user)), user);
    EXPECT_EQ(base::json::to_value(user).dump(),
              R"({"id":"1-1","login":"jo","fullName":"Jo Doe","email":"jo@example.com","banned":true})");
}

TEST(UserRecord, Errors) {
    struct Case {
        std::string text;
        std::string error;
    };
    // The banned flag refuses null although the text members accept it. A repeated login fails at
    // the end of the second key, column 20, before its value is looked at. Five elements fill a
    // user, so the sixth counts as trailing input.
    const Case cases[] = {
        {R"({"login":"jo","banned":null})", "invalid type: null, expected a boolean at line 1 column 27"},
        {R"({"login":3})", "invalid type: integer `3`, expected a string at line 1 column 10"},
        {R"({"login":"a","login":"a"})", "duplicate field `login` at line 1 column 20"},
        {R"("jo")", "invalid type: string \"jo\", expected struct User at line 1 column 4"},
        {R"(["","","","",false,""])", "trailing characters at line 1 column 20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_error<User>(c.text), c.error) << c.text;
    }
}

// Null is accepted for the login inside an author but not for the author as a whole, so a caller
// that may receive null has to deal with it before reading.
TEST(AuthorRecord, ReadingAndKeysWritten) {
    EXPECT_EQ(round<Author>("{}"), R"({"login":"","fullName":""})");
    EXPECT_EQ(round<Author>(R"({"fullName":"Jo Doe","login":null})"), R"({"login":"","fullName":"Jo Doe"})");
    const Author author{"jo", "Jo Doe"};
    EXPECT_EQ(read_text<Author>(base::json::write_pretty(author)), author);
    EXPECT_EQ(read_error<Author>("null"), "invalid type: null, expected struct Author at line 1 column 4");
}

}  // namespace
