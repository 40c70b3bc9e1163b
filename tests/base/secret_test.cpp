/*
 * Checks at compile time that a secret cannot be streamed, formatted or copied by accident, and at
 * run time that taking a value over empties its source while a clone stands on its own.
 */
#include "base/secret.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/format.h>

namespace {

template <class T>
concept Streamable = requires(std::ostream& out, const T& value) { out << value; };

static_assert(!Streamable<base::Secret>, "a secret must not print");
static_assert(!fmt::is_formattable<base::Secret>::value, "a secret must not format");
static_assert(!std::is_copy_constructible_v<base::Secret>, "copies are explicit");

TEST(Secret, TakesTheTextOverAndWipesTheSource) {
    std::string text = "perm:abcdefghijklmnopqrstuvwxyz";
    base::Secret secret(std::move(text));
    EXPECT_EQ(secret.expose(), "perm:abcdefghijklmnopqrstuvwxyz");
    EXPECT_TRUE(text.empty());
}

TEST(Secret, MovesAndClonesKeepTheValue) {
    base::Secret first("t0k");
    base::Secret second = std::move(first);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.expose(), "t0k");

    // The clone must hold its own text, as second is cleared next and copy is still read after
    // that.
    const base::Secret copy = second.clone();
    second.clear();
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(copy.expose(), "t0k");

    second = copy.clone();
    second = base::Secret(std::string("new"));
    EXPECT_EQ(second.expose(), "new");
}

}  // namespace
