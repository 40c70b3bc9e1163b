// The hosted service's settings and keys: option, variable, default, and
// the texts of what is missing or wrong.

#include "pellox/http_config.hpp"
#include "pellox/web/run.hpp"

#include "base/error.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

sys::Env table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::string failure(const auto& body) {
    try {
        body();
    } catch (const std::exception& error) {
        std::string out;
        for (const auto& message : base::error_chain(error)) out += (out.empty() ? "" : " <- ") + message;
        return out;
    }
    return "(no failure)";
}

using pellox::config::HttpOverrides;
using pellox::config::load_http_config;

TEST(HttpConfig, TakesOptionThenVariableThenDefault) {
    const auto env = table({{"PELLOX_PUBLIC_BASE_URL", "https://env.example/"},
                            {"PELLOX_BIND_ADDR", "127.0.0.1:9000"},
                            {"PELLOX_DATABASE_URL", ""},
                            {"PELLOX_ADMIN_EMAIL", "  Admin@Example.COM "}});
    const auto from_env = load_http_config({}, env);
    EXPECT_EQ(from_env.public_base_url, "https://env.example");
    EXPECT_EQ(from_env.bind_addr, "127.0.0.1:9000");
    EXPECT_EQ(from_env.database_url, "");  // set to empty counts as set
    EXPECT_EQ(from_env.admin_email, "admin@example.com");

    const auto given = load_http_config(
        HttpOverrides{"[::1]:7000", "https://cli.example:8443//", "sqlite:///tmp/x.db"}, env);
    EXPECT_EQ(given.public_base_url, "https://cli.example:8443");
    EXPECT_EQ(given.bind_addr, "[::1]:7000");
    EXPECT_EQ(given.database_url, "sqlite:///tmp/x.db");

    const auto defaults = load_http_config({}, table({{"PELLOX_PUBLIC_BASE_URL", "http://localhost:8080"},
                                                      {"PELLOX_ADMIN_EMAIL", "   "}}));
    EXPECT_EQ(defaults.bind_addr, "0.0.0.0:8080");
    EXPECT_EQ(defaults.database_url, "sqlite://pellox.db");
    EXPECT_EQ(defaults.admin_email, std::nullopt);
}

TEST(HttpConfig, ExplainsAMissingOrBrokenPublicUrl) {
    EXPECT_EQ(failure([] { load_http_config({}, table({})); }),
              "public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    EXPECT_EQ(failure([] { load_http_config({}, table({{"PELLOX_PUBLIC_BASE_URL", "\xff"}})); }),
              "public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    // An empty option is used as given, not replaced by the variable.
    const auto empty = failure([] {
        load_http_config(HttpOverrides{std::nullopt, "", std::nullopt},
                         table({{"PELLOX_PUBLIC_BASE_URL", "https://env.example"}}));
    });
    EXPECT_TRUE(empty.starts_with("public base URL is not a valid URL:  <- ")) << empty;
    EXPECT_TRUE(failure([] { load_http_config(HttpOverrides{std::nullopt, "not a url", std::nullopt}, table({})); })
                    .starts_with("public base URL is not a valid URL: not a url <- "));
}

TEST(HttpConfig, KeysAreRequiredAndNamedWhenMissing) {
    const std::string hint = " is required and is not generated; mint one with `openssl rand -base64 32` and set it "
                             "in the environment <- environment variable not found";
    EXPECT_EQ(failure([] { pellox::web::load_crypto(table({})); }), "PELLOX_MASTER_KEY" + hint);
    EXPECT_EQ(failure([] { pellox::web::load_signer(table({})); }), "PELLOX_SESSION_KEY" + hint);
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    EXPECT_EQ(failure([&] { pellox::web::load_crypto(table({{"PELLOX_MASTER_KEY", key}})); }), "(no failure)");
    EXPECT_NE(failure([] { pellox::web::load_crypto(table({{"PELLOX_MASTER_KEY", "c2hvcnQ="}})); }), "(no failure)");
}

}  // namespace
