// Where `qorm mcp stdio` takes its base URL and token from.

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "qorm/commands/command_harness.hpp"
#include "qorm/commands/mcp/mcp.hpp"

namespace {

using qorm::commands::mcp::resolve_credentials;

// The lambdas made by context() read vars and bump loads through this object, so a Fixture has to
// outlive the contexts it hands out and must not be moved while one is in use.
struct Fixture {
    qorm_test::CommandHarness harness;
    std::map<std::string, std::string> vars;
    std::optional<std::filesystem::path> config;
    int loads = 0;

    qorm::commands::Context context() {
        auto ctx = harness.context();
        // Looks the name up in vars at call time, so a test can reassign vars between two
        // resolve() calls and the real environment stays out of the result.
        ctx.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        // Copied before load_config is replaced, because the wrapper must reach the harness's
        // loader and not call itself.
        auto load = ctx.load_config;
        ctx.load_config = [this, load](const std::optional<std::filesystem::path>& path,
                                       std::optional<std::string_view> instance) {
            ++loads;
            return load(path, instance);
        };
        return ctx;
    }

    void write_config(const std::string& yaml) {
        // Setting config is what makes later resolve() calls name this file; a second call
        // truncates it and so replaces the YAML.
        config = harness.home() / "pellox.yml";
        std::ofstream(*config) << yaml;
    }

    qorm::commands::mcp::Credentials resolve(std::optional<std::string> flag) {
        auto ctx = context();
        return resolve_credentials(ctx, std::move(flag), {config, std::nullopt});
    }

    std::string failure(std::optional<std::string> flag) {
        try {
            resolve(std::move(flag));
        } catch (const std::exception& error) {
            // The first chain entry is the outermost message. When nothing was thrown the result
            // is "succeeded", so a comparison fails with readable text.
            return base::error_chain(error).front();
        }
        return "succeeded";
    }
};

TEST(McpCredentials, FlagAndEnvironmentNeedNoConfiguration) {
    Fixture f;
    // Nothing creates this file, and loads is raised before the loader runs, so even a failed
    // attempt to read it would be counted.
    f.config = f.harness.home() / "missing.yml";
    // The flag beats the variable and keeps its trailing slash; a token of two blanks counts as
    // set and is not trimmed.
    f.vars = {{"YOUTRACK_BASE_URL", "https://env.example"}, {"YOUTRACK_TOKEN", "  "}};
    auto got = f.resolve("https://flag.example/");
    EXPECT_EQ(got.base_url, "https://flag.example/");
    EXPECT_EQ(got.token.expose(), "  ");
    EXPECT_EQ(f.loads, 0);
}

TEST(McpCredentials, GapsAreFilledFromTheActiveConfiguration) {
    Fixture f;
    f.write_config("url: https://yt.example\ntoken: perm:stored\n");
    f.vars = {{"YOUTRACK_BASE_URL", ""}};
    auto got = f.resolve(std::nullopt);
    EXPECT_EQ(got.base_url, "https://yt.example");
    EXPECT_EQ(got.token.expose(), "perm:stored");

    // The stored token goes along with another spelling of the same origin.
    f.vars = {{"YOUTRACK_BASE_URL", "HTTPS://YT.example:443/youtrack/"}};
    EXPECT_EQ(f.resolve(std::nullopt).token.expose(), "perm:stored");

    f.vars = {{"YOUTRACK_TOKEN", "perm:env"}};
    got = f.resolve(std::nullopt);
    EXPECT_EQ(got.base_url, "https://yt.example");
    EXPECT_EQ(got.token.expose(), "perm:env");
}

TEST(McpCredentials, StoredTokenStaysWithItsOwnOrigin) {
    Fixture f;
    f.write_config("url: https://yt.example\ntoken: perm:stored\n");
    EXPECT_EQ(f.failure("https://other.example"),
              "the active configuration's token is only sent to its own tracker (https://yt.example); set "
              "YOUTRACK_TOKEN to use https://other.example");
    // Same host but another scheme: http and https differ in origin, so the stored token is
    // withheld.
    f.vars = {{"YOUTRACK_BASE_URL", "http://yt.example"}};
    EXPECT_NE(f.failure(std::nullopt).find("set YOUTRACK_TOKEN to use http://yt.example"), std::string::npos);
    // A token from the environment is not tied to the configured origin, so the same address now
    // resolves.
    f.vars = {{"YOUTRACK_BASE_URL", "http://yt.example"}, {"YOUTRACK_TOKEN", "perm:env"}};
    EXPECT_EQ(f.resolve(std::nullopt).token.expose(), "perm:env");
}

TEST(McpCredentials, MissingValues) {
    Fixture f;
    f.write_config("url: ''\ntoken: ''\n");
    EXPECT_EQ(f.failure(std::nullopt),
              "no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `qorm auth login`");
    f.write_config("url: https://yt.example\ntoken: ''\n");
    EXPECT_EQ(f.failure(std::nullopt), "no YouTrack token: set YOUTRACK_TOKEN, or run `qorm auth login`");

    // A fresh fixture has no config path and no file written, so the search for a base URL ends in
    // the loader, whose own message comes out first.
    Fixture none;
    none.vars = {{"YOUTRACK_TOKEN", "perm:env"}};
    EXPECT_EQ(none.failure(std::nullopt),
              "no instance configured. Run `qorm auth login --base-url <url>` to create one.");
}

TEST(McpCredentials, BaseUrlMustParse) {
    Fixture f;
    f.vars = {{"YOUTRACK_TOKEN", "perm:env"}};
    auto ctx = f.context();
    const auto chain = f.harness.failure([&] {
        f.harness.run(qorm::commands::mcp::stdio(ctx, qorm::cli::McpStdioArgs{""}, {f.config, std::nullopt}));
    });
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), "YouTrack base URL is not a valid URL: ");
    EXPECT_EQ(chain.size(), 2u);
}

}  // namespace
