// The hosted service's settings and keys: option, variable, default, and
// the texts of what is missing or wrong.

#include "pellox/http_config.hpp"
#include "pellox/web/run.hpp"

#include "base/error.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

// Covers how the hosted service turns command-line options and environment variables into
// settings, keys and resource bounds. Each test builds an environment from a map, passes it to a
// loader with optional overrides, and compares either the loaded values or the full error text. No
// real environment variable is read, so tests can't affect each other. The arithmetic that splits
// connections is tested apart from the loaders, with tables of inputs and results. A name absent
// from the map reads as unset, while one mapped to an empty string reads as set.
sys::Env table(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto it = values.find(std::string(name));
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// Flattens a nested exception into one line, outermost message first, with " <- " before each
// cause. The text for a body that returns normally is itself compared against, to state that a
// load succeeds.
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
    // The values carry a trailing slash, outer blanks and capitals on purpose: the URL loses its
    // slash, and the email is trimmed and put in lower case.
    const auto env = table({{"PELLOX_PUBLIC_BASE_URL", "https://env.example/"},
                            {"PELLOX_BIND_ADDR", "127.0.0.1:9000"},
                            {"PELLOX_DATABASE_URL", ""},
                            {"PELLOX_ADMIN_EMAIL", "  Admin@Example.COM "}});
    const auto from_env = load_http_config({}, env);
    EXPECT_EQ(from_env.public_base_url, "https://env.example");
    EXPECT_EQ(from_env.bind_addr, "127.0.0.1:9000");
    EXPECT_EQ(from_env.database_url, "");  // set to empty counts as set
    EXPECT_EQ(from_env.admin_email, "admin@example.com");

    // The braces fill the members by position: bind address, public URL, database URL. All three
    // are also set in `env`, so each result shows the option winning. Both trailing slashes of the
    // URL are dropped, not just one.
    const auto given = load_http_config(
        HttpOverrides{"[::1]:7000", "https://cli.example:8443//", "sqlite:///tmp/x.db"}, env);
    EXPECT_EQ(given.public_base_url, "https://cli.example:8443");
    EXPECT_EQ(given.bind_addr, "[::1]:7000");
    EXPECT_EQ(given.database_url, "sqlite:///tmp/x.db");

    // A blank admin email counts as none, unlike the empty database URL above, which is kept as
    // given.
    const auto defaults = load_http_config({}, table({{"PELLOX_PUBLIC_BASE_URL", "http://localhost:8080"},
                                                      {"PELLOX_ADMIN_EMAIL", "   "}}));
    EXPECT_EQ(defaults.bind_addr, "0.0.0.0:8080");
    EXPECT_EQ(defaults.database_url, "sqlite://pellox.db");
    EXPECT_EQ(defaults.admin_email, std::nullopt);
}

TEST(HttpConfig, ExplainsAMissingOrBrokenPublicUrl) {
    EXPECT_EQ(failure([] { load_http_config({}, table({})); }),
              "public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    // The byte 0xff can't occur in UTF-8, and a variable holding it is reported just like one that
    // is not set.
    EXPECT_EQ(failure([] { load_http_config({}, table({{"PELLOX_PUBLIC_BASE_URL", "\xff"}})); }),
              "public base URL is required (pass --public-base-url or set PELLOX_PUBLIC_BASE_URL)");
    // An empty option is used as given, not replaced by the variable.
    const auto empty = failure([] {
        load_http_config(HttpOverrides{std::nullopt, "", std::nullopt},
                         table({{"PELLOX_PUBLIC_BASE_URL", "https://env.example"}}));
    });
    // The two spaces are where the refused value is quoted, here an empty one. Only the start is
    // compared, as the cause after the arrow is the URL parser's own wording.
    EXPECT_TRUE(empty.starts_with("public base URL is not a valid URL:  <- ")) << empty;
    EXPECT_TRUE(failure([] { load_http_config(HttpOverrides{std::nullopt, "not a url", std::nullopt}, table({})); })
                    .starts_with("public base URL is not a valid URL: not a url <- "));
}

// Every issued URL is the base with a root path appended, so the base must
// be a plain http or https origin.
TEST(HttpConfig, ThePublicUrlIsAPlainHttpOrigin) {
    const auto given = [](std::string url) {
        HttpOverrides overrides;
        overrides.public_base_url = std::move(url);
        return overrides;
    };
    // A bare "?" or "#" is refused even with nothing after it, because a path appended to such a
    // base would land in the query or fragment. The error quotes the URL as it was typed, trailing
    // slash included.
    const struct {
        std::string url;
        std::string text;
    } refused[] = {
        {"https://mcp.test?x=1", "public base URL must not have a query or fragment: https://mcp.test?x=1"},
        {"https://mcp.test/?", "public base URL must not have a query or fragment: https://mcp.test/?"},
        {"https://mcp.test#top", "public base URL must not have a query or fragment: https://mcp.test#top"},
        {"https://mcp.test/#", "public base URL must not have a query or fragment: https://mcp.test/#"},
        {"ftp://mcp.test", "public base URL must use http or https: ftp://mcp.test"},
        {"mailto:ops@mcp.test", "public base URL must use http or https: mailto:ops@mcp.test"},
        {"https://mcp.test/pellox",
         "public base URL must not have a path (the service's routes are at the root): https://mcp.test/pellox"},
        {"https://mcp.test/pellox/",
         "public base URL must not have a path (the service's routes are at the root): https://mcp.test/pellox/"},
        {"https://mcp.test//a",
         "public base URL must not have a path (the service's routes are at the root): https://mcp.test//a"},
    };
    for (const auto& row : refused) {
        EXPECT_EQ(failure([&] { load_http_config(given(row.url), table({})); }), row.text);
    }
    // A path made of slashes alone is accepted and cut off. The rest is kept as written, so
    // "HTTPS" stays in capitals instead of being normalised.
    const struct {
        std::string url;
        std::string kept;
    } accepted[] = {
        {"https://mcp.test", "https://mcp.test"},
        {"https://mcp.test/", "https://mcp.test"},
        {"HTTPS://mcp.test//", "HTTPS://mcp.test"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
    };
    for (const auto& row : accepted) {
        EXPECT_EQ(load_http_config(given(row.url), table({})).public_base_url, row.kept);
    }
}

TEST(HttpConfig, TrustedProxiesAreAddressesAndBlocksLoopbackUnlessSet) {
    const auto proxies = [](std::optional<std::string> option, std::map<std::string, std::string> env) {
        HttpOverrides given;
        given.public_base_url = "https://mcp.test";
        given.trusted_proxies = std::move(option);
        std::string out;
        for (const auto& block : load_http_config(given, table(std::move(env))).trusted_proxies) {
            out += fmt::format("{}{}/{}", out.empty() ? "" : " ", block.base.family == AF_INET ? "v4" : "v6", block.bits);
        }
        return out;
    };
    EXPECT_EQ(proxies(std::nullopt, {}), "v4/8 v6/128");
    EXPECT_EQ(proxies(std::nullopt, {{"PELLOX_TRUSTED_PROXIES", "10.0.0.0/8, fd00::/8\t192.0.2.1"}}),
              "v4/8 v6/8 v4/32");
    // The option replaces the variable's list; the two are not merged.
    EXPECT_EQ(proxies("172.17.0.1", {{"PELLOX_TRUSTED_PROXIES", "10.0.0.0/8"}}), "v4/32");
    // Given empty: none, so X-Forwarded-For is never read.
    EXPECT_EQ(proxies("", {}), "");
    // Separators with nothing between them yield no entries and no error, the same as an empty
    // option.
    EXPECT_EQ(proxies(" , ", {}), "");

    std::string many;
    for (int i = 0; i < 257; ++i) many += fmt::format("10.0.{}.{},", i / 256, i % 256);
    const struct {
        std::optional<std::string> option;
        std::map<std::string, std::string> env;
        std::string text;
    } refused[] = {
        {"10.0.0.0/33", {}, R"(--trusted-proxies must name IP addresses or CIDR blocks (such as 10.0.0.0/8 or fd00::/8), not "10.0.0.0/33")"},
        {std::nullopt, {{"PELLOX_TRUSTED_PROXIES", "127.0.0.1 proxy.internal"}},
         R"(PELLOX_TRUSTED_PROXIES must name IP addresses or CIDR blocks (such as 10.0.0.0/8 or fd00::/8), not "proxy.internal")"},
        {"10.0.0.1;10.0.0.2", {}, R"(--trusted-proxies must name IP addresses or CIDR blocks (such as 10.0.0.0/8 or fd00::/8), not "10.0.0.1;10.0.0.2")"},
        {many, {}, "--trusted-proxies names more than 256 addresses and blocks"},
    };
    // Each text names the option or the variable, whichever supplied the list, and quotes only the
    // offending entry. A semicolon is no separator, so that pair is quoted as one entry.
    for (const auto& row : refused) {
        EXPECT_EQ(failure([&] { proxies(row.option, row.env); }), row.text);
    }
}

TEST(HttpConfig, KeysAreRequiredAndNamedWhenMissing) {
    // The tail shared by both messages. The part after the arrow is the cause, so the text also
    // pins that the lookup failure stays in the error chain.
    const std::string hint = " is required and is not generated; mint one with `openssl rand -base64 32` and set it "
                             "in the environment <- environment variable not found";
    EXPECT_EQ(failure([] { pellox::web::load_crypto(table({})); }), "PELLOX_MASTER_KEY" + hint);
    EXPECT_EQ(failure([] { pellox::web::load_signer(table({})); }), "PELLOX_SESSION_KEY" + hint);
    const std::string key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    EXPECT_EQ(failure([&] { pellox::web::load_crypto(table({{"PELLOX_MASTER_KEY", key}})); }), "(no failure)");
    // A key that is present but unusable must stop the load too. The wording of that refusal is
    // left open.
    EXPECT_NE(failure([] { pellox::web::load_crypto(table({{"PELLOX_MASTER_KEY", "c2hvcnQ="}})); }), "(no failure)");
}

TEST(HostedLimits, TakeOptionThenVariableThenDefault) {
    using pellox::config::load_hosted_limits;
    const auto defaults = load_hosted_limits({}, table({}));
    EXPECT_EQ(defaults.max_connections, std::nullopt);
    EXPECT_EQ(defaults.mcp_session_idle, std::chrono::seconds(1800));
    EXPECT_EQ(defaults.mcp_sessions_per_account, 64u);
    // The setting is given in MiB and held in bytes: 256 << 20 is 268435456.
    EXPECT_EQ(defaults.max_body_memory, 256u << 20);
    EXPECT_EQ(defaults.registrations.per_address_per_hour, 60u);
    EXPECT_EQ(defaults.ignored_settings, std::vector<std::string>{});
    EXPECT_EQ(defaults.mcp_calls_per_account, 32u);
    EXPECT_EQ(defaults.mcp_streams_per_account, 32u);

    // Several values sit on the edge of their range: 172 is the least body memory, 1 the least
    // registration count and 100000 the most calls. The blanks around 60 are trimmed before it is
    // parsed.
    const auto env = table({{"PELLOX_MAX_CONNECTIONS", "500"},
                            {"PELLOX_MCP_SESSION_IDLE_SECS", " 60 "},
                            {"PELLOX_MCP_SESSIONS_PER_ACCOUNT", "8"},
                            {"PELLOX_MAX_BODY_MEMORY", "172"},
                            {"PELLOX_REGISTRATIONS_PER_ADDRESS", "1"},
                            {"PELLOX_REGISTRATIONS_PER_HOUR", "1000000"},
                            {"PELLOX_MCP_CALLS_PER_ACCOUNT", "100000"},
                            {"PELLOX_MCP_STREAMS_PER_ACCOUNT", "4"}});
    const auto from_env = load_hosted_limits({}, env);
    EXPECT_EQ(from_env.max_connections, 500u);
    EXPECT_EQ(from_env.mcp_session_idle, std::chrono::seconds(60));
    EXPECT_EQ(from_env.mcp_sessions_per_account, 8u);
    EXPECT_EQ(from_env.max_body_memory, 172u << 20);
    EXPECT_EQ(from_env.registrations.per_address_per_hour, 1u);
    // No longer a bound: taken, to be warned of.
    EXPECT_EQ(from_env.ignored_settings, std::vector<std::string>{"PELLOX_REGISTRATIONS_PER_HOUR"});
    EXPECT_EQ(from_env.mcp_calls_per_account, 100000u);
    EXPECT_EQ(from_env.mcp_streams_per_account, 4u);

    // Every option differs from the value in `env`, so a result taken from the wrong source would
    // show.
    HttpOverrides given;
    given.max_connections = "20";
    given.mcp_session_idle_secs = "5";
    given.mcp_sessions_per_account = "2";
    given.max_body_memory = "65536";
    given.registrations_per_address = "20";
    // Accepted because this setting is never parsed. Although the variable is set as well, only
    // the option is listed as ignored.
    given.registrations_per_hour = "not a number";
    given.mcp_calls_per_account = "1";
    given.mcp_streams_per_account = "3";
    const auto from_options = load_hosted_limits(given, env);
    EXPECT_EQ(from_options.max_connections, 20u);
    EXPECT_EQ(from_options.mcp_session_idle, std::chrono::seconds(5));
    EXPECT_EQ(from_options.mcp_sessions_per_account, 2u);
    // Widened before the shift: 65536 << 20 is 2^36, which does not fit in 32 bits.
    EXPECT_EQ(from_options.max_body_memory, std::size_t{65536} << 20);
    EXPECT_EQ(from_options.registrations.per_address_per_hour, 20u);
    EXPECT_EQ(from_options.ignored_settings, std::vector<std::string>{"--registrations-per-hour"});
    EXPECT_EQ(from_options.mcp_calls_per_account, 1u);
    EXPECT_EQ(from_options.mcp_streams_per_account, 3u);
}

// Streams and calls leave an eighth of the connection bound, and at least
// one connection, to short requests.
TEST(HostedLimits, HeldConnectionsLeaveRoomForShortRequests) {
    struct Case {
        std::size_t max_connections;
        std::size_t held;
    };
    // The eighth is rounded down: 3883 / 8 is 485, which leaves 3398. For 6 it rounds to 0, so the
    // minimum of one is set aside and 5 remain. With a bound of 1 the result is still 1, so
    // streams and calls work but nothing is kept back.
    const std::vector<Case> cases = {{1, 1}, {2, 1}, {6, 5}, {8, 7}, {16, 14}, {256, 224}, {3883, 3398}, {4096, 3584}};
    for (const auto& c : cases) {
        EXPECT_EQ(pellox::config::held_connections(c.max_connections), c.held) << c.max_connections;
    }
}

// One client address holds an eighth of the connection bound, or 8 where
// that is more and at most half, and always at least one.
TEST(HostedLimits, OneAddressHoldsItsShareOfTheConnections) {
    struct Case {
        std::size_t max_connections;
        std::size_t share;
    };
    // The cases sit on both sides of each switch. At 6 half the bound applies, giving 3, and at 15
    // half rounds down to 7. From 16 to 64 the share stays at 8, and at 72 the eighth takes over
    // with 9. A bound of 1 would halve to 0 and is raised to 1.
    const std::vector<Case> cases = {{1, 1},    {2, 1},     {6, 3},      {15, 7},     {16, 8},
                                     {64, 8},   {72, 9},    {256, 32},   {3887, 485}, {4096, 512}};
    for (const auto& c : cases) {
        EXPECT_EQ(pellox::config::connections_per_address(c.max_connections), c.share) << c.max_connections;
    }
}

// What the open-file limit leaves, once the process's own descriptors and the
// idle tracker connections' are set aside, goes to connections of five
// descriptors each (a client's socket and its tool call's tracker request).
TEST(HostedLimits, DefaultBoundsLeaveRoomUnderTheOpenFileLimit) {
    struct Case {
        std::uint64_t open_files;
        std::size_t loops;
        std::size_t idle_tracker_connections;
        std::size_t max_connections;
    };
    // In these rows the idle tracker connections are a sixteenth of the limit, kept between 1 and
    // 256. With 256 files, one more loop costs one connection: 35, then 34. Limits too small to
    // cover what is set aside give 1, so the unsigned subtraction must not wrap round to a huge
    // number. The last two rows reach the cap of 4096, which 20000 files with 3881 connections
    // just miss.
    const std::vector<Case> cases = {
        {0, 8, 1, 1},
        {64, 8, 4, 1},
        {256, 1, 16, 35},
        {256, 2, 16, 34},
        {256, 8, 16, 28},
        {1024, 8, 64, 163},
        {4096, 8, 256, 700},
        {20'000, 8, 256, 3881},
        {1'048'576, 8, 256, 4096},
        {UINT64_MAX, 64, 256, 4096},
    };
    for (const auto& c : cases) {
        // Names the row when either check fails, as the two results depend on different inputs.
        SCOPED_TRACE(testing::Message() << c.open_files << " open files, " << c.loops << " loops");
        EXPECT_EQ(pellox::config::idle_tracker_connections(c.open_files), c.idle_tracker_connections);
        EXPECT_EQ(pellox::config::default_max_connections(c.open_files, c.loops), c.max_connections);
    }
}

TEST(HostedLimits, RefuseWhatIsNotACountAndNameWhereItCameFrom) {
    using pellox::config::load_hosted_limits;
    struct Case {
        HttpOverrides given;
        std::map<std::string, std::string> env;
        std::string text;
    };
    HttpOverrides zero_idle;
    zero_idle.mcp_session_idle_secs = "0";
    HttpOverrides empty_bound;
    // An empty option is refused although the variable holds a usable 10: giving the option at all
    // rules out the fallback.
    empty_bound.max_connections = "";
    HttpOverrides small_memory;
    // One below the minimum, paired with a valid variable, to show that the option is the value
    // that gets judged and named.
    small_memory.max_body_memory = "171";
    // The error quotes the raw text and the allowed range, so signs, units, zero and numbers
    // beyond 64 bits share one wording. 99999999999999999999 is above 2^64 and must be refused as
    // out of range, not wrapped into it.
    const std::vector<Case> cases = {
        {zero_idle, {}, "--mcp-session-idle-secs must be a whole number from 1 to 604800, not \"0\""},
        {empty_bound, {{"PELLOX_MAX_CONNECTIONS", "10"}}, "--max-connections must be a whole number from 1 to 1000000, not \"\""},
        {{}, {{"PELLOX_MCP_SESSIONS_PER_ACCOUNT", "-3"}},
         "PELLOX_MCP_SESSIONS_PER_ACCOUNT must be a whole number from 1 to 100000, not \"-3\""},
        {{}, {{"PELLOX_MCP_SESSION_IDLE_SECS", "30m"}},
         "PELLOX_MCP_SESSION_IDLE_SECS must be a whole number from 1 to 604800, not \"30m\""},
        {{}, {{"PELLOX_MAX_CONNECTIONS", "99999999999999999999"}},
         "PELLOX_MAX_CONNECTIONS must be a whole number from 1 to 1000000, not \"99999999999999999999\""},
        // The largest /mcp message (64 MiB) and the string its parse builds
        // beside a full strangers' quarter.
        {small_memory, {{"PELLOX_MAX_BODY_MEMORY", "200"}},
         "--max-body-memory must be a whole number from 172 to 65536, not \"171\""},
        {{}, {{"PELLOX_MAX_BODY_MEMORY", "65537"}},
         "PELLOX_MAX_BODY_MEMORY must be a whole number from 172 to 65536, not \"65537\""},
        {{}, {{"PELLOX_MAX_BODY_MEMORY", "256M"}},
         "PELLOX_MAX_BODY_MEMORY must be a whole number from 172 to 65536, not \"256M\""},
        {{}, {{"PELLOX_REGISTRATIONS_PER_ADDRESS", "0"}},
         "PELLOX_REGISTRATIONS_PER_ADDRESS must be a whole number from 1 to 1000000, not \"0\""},
        {{}, {{"PELLOX_MCP_CALLS_PER_ACCOUNT", "0"}},
         "PELLOX_MCP_CALLS_PER_ACCOUNT must be a whole number from 1 to 100000, not \"0\""},
        {{}, {{"PELLOX_MCP_STREAMS_PER_ACCOUNT", "100001"}},
         "PELLOX_MCP_STREAMS_PER_ACCOUNT must be a whole number from 1 to 100000, not \"100001\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { load_hosted_limits(c.given, table(c.env)); }), c.text);
    }
}

}  // namespace
