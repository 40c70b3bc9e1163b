#include "net/server/extract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// What read_pairs gives for `email`, `password` (required) and `note`
// (optional): "email|password|note", "-" for a field not given, or the
// error's text.
std::string read_three(std::string_view text) {
    try {
        const auto form = net::server::read_pairs(text, {{"email"}, {"password"}, {"note", false}}, "prefix");
        return form.at("email") + "|" + form.at("password") + "|" + std::string(form.get("note").value_or("-"));
    } catch (const base::Error& error) {
        return std::string("error: ") + error.what();
    }
}

TEST(Extract, FormsOfEveryShapeKeepTheirFieldsAndTexts) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        const char* name;
        std::string text;
        std::string got;
    } rows[] = {
        {"plain", "email=a&password=b", "a|b|-"},
        {"many empty pieces", "&&&email=a&&&&password=b&&note=&&", "a|b|"},
        {"undeclared pairs around", "x=1&email=a&y&z=&password=b&w=9", "a|b|-"},
        {"an undeclared field repeated", "x=1&x=2&email=a&x&password=b", "a|b|-"},
        {"a declared field repeated", "email=a&password=b&email=c", "error: duplicate field `email`"},
        {"repeated with an empty value", "email=a&password=b&password", "error: duplicate field `password`"},
        {"repeated under an escaped name", "email=a&%65mail=b&password=c", "error: duplicate field `email`"},
        {"repeated before one is missing", "email=a&email=b", "error: duplicate field `email`"},
        {"the optional one repeated", "note=1&email=a&password=b&note=2", "error: duplicate field `note`"},
        {"one missing", "email=a&passwords=b", "error: missing field `password`"},
        {"the first missing is named", "note=x", "error: missing field `email`"},
        {"empty", "", "error: missing field `email`"},
        {"only empty pieces", "&&&", "error: missing field `email`"},
        {"escapes and plus", "email=a%40b.c&password=p+w%2B%2b", "a@b.c|p w++|-"},
        {"an escaped name", "em%61il=x&pass+word=y&password=z", "x|z|-"},
        {"broken escapes kept", "email=%zz%4&password=100%", "%zz%4|100%|-"},
        {"a name without =", "email&password&note", "||"},
        {"= in a value", "email=a=b&password==", "a=b|=|-"},
        {"invalid UTF-8 replaced", "email=%FF&password=caf%C3&note=%C3%A9", replacement + "|caf" + replacement + "|\xC3\xA9"},
        {"an invalid name is another name", "email%FF=x&email=a&password=b", "a|b|-"},
        // Three bytes to a character at most: these are the declared names.
        {"a name escaped whole", "%65%6D%61%69%6C=x&%70%61%73%73%77%6F%72%64=y", "x|y|-"},
        {"names longer than any declared one", "password+=x&email=a&%70%61%73%73%77%6F%72%64%20=y&password=b", "a|b|-"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(read_three(row.text), row.got) << row.name;
    }
}

// A stranger's large form of undeclared pairs: only the declared fields
// come back, and a repeated undeclared name is no error, however many.
TEST(Extract, ALargeFormOfUndeclaredPairsGivesOnlyTheDeclaredFields) {
    std::string empty_names;
    std::string named;
    while (empty_names.size() < 1024 * 1024) empty_names += "a&";
    while (named.size() < 1024 * 1024) named += "x=%41+b&";
    EXPECT_EQ(read_three(empty_names + "email=e&password=p"), "e|p|-");
    EXPECT_EQ(read_three("email=e&" + named + "password=p"), "e|p|-");
    EXPECT_EQ(read_three(named), "error: missing field `email`");
    EXPECT_EQ(read_three(empty_names + "email=e&password=p&email=f"), "error: duplicate field `email`");
}

// A reader that keeps a field moves its value out of the form, as decoded:
// a large value is held once, not copied.
TEST(Extract, AKeptValueIsMovedOutOfTheFormNotCopied) {
    const std::string password(1024 * 1024, 'p');
    auto form = net::server::read_pairs("email=a&password=" + password, {{"email"}, {"password"}, {"note", false}},
                                        "prefix");
    const char* held = form.at("password").data();
    const std::string taken = form.take("password");
    EXPECT_EQ(taken, password);
    EXPECT_EQ(taken.data(), held);
    EXPECT_EQ(form.take("password"), "");
    EXPECT_EQ(form.take("note"), "");
    EXPECT_EQ(form.take("email"), "a");
}

}  // namespace
