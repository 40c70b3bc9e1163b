/*
 * Checks how the -v count, the MCP flag and the environment turn into a log filter, format, colour
 * setting and sink. The environment is a lookup function built from a map, so results do not
 * depend on the variables of the process that runs the tests. One test compares the directive text
 * itself; the others question the finished configuration.
 */
#include "qorm/logging.hpp"

#include <map>

#include <gtest/gtest.h>

namespace {

using base::log::Level;

TEST(Logging, VerbosityDirectives) {
    struct Row {
        std::uint8_t verbose;
        bool mcp;
        const char* directives;
    };
    // The MCP rows add a bare `warn` as the level for unnamed targets, and at verbosity 0 they
    // also lift pellox and net::http from warn to info. Counts above 3 stay at trace, up to 255,
    // the largest value the type holds.
    const Row rows[] = {
        {0, false, "qorm=warn,pellox=warn,net::http=warn"},
        {0, true, "warn,qorm=warn,pellox=info,net::http=info"},
        {1, false, "qorm=info,pellox=info,net::http=info"},
        {1, true, "warn,qorm=info,pellox=info,net::http=info"},
        {2, true, "warn,qorm=debug,pellox=debug,net::http=debug"},
        {3, false, "qorm=trace,pellox=trace,net::http=trace"},
        {4, true, "warn,qorm=trace,pellox=trace,net::http=trace"},
        {255, false, "qorm=trace,pellox=trace,net::http=trace"},
    };
    for (const Row& row : rows) {
        // The cast prints the count as a number; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(qorm::verbosity_directives(row.verbose, row.mcp), row.directives) << int(row.verbose) << row.mcp;
    }
}

// Declared ahead of its definition because the next test already calls it.
sys::Env table(std::map<std::string, std::string> vars);

TEST(Logging, UnderMcpEveryTargetsWarningsPassAtEveryVerbosity) {
    for (const std::uint8_t verbose : {0, 1, 2, 3}) {
        const auto config = qorm::tracing_config(verbose, true, table({}));
        // No directive names these targets, so their results rest on the bare `warn` alone.
        for (const auto* target : {"dorvane::web::admin", "dorvane::db", "dorvane::web::sweep", "mcp::http",
                                   "net::runtime", "quarnet::api"}) {
            EXPECT_TRUE(config.filter.enabled(Level::warn, target)) << target << int(verbose);
            EXPECT_TRUE(config.filter.enabled(Level::error, target)) << target << int(verbose);
            EXPECT_FALSE(config.filter.enabled(Level::info, target)) << target << int(verbose);
        }
        EXPECT_EQ(config.filter.enabled(Level::info, "pellox::server"), true);
        // At verbosity 0 and 1 net::http stands at info under MCP, so debug passes from 2 on.
        EXPECT_EQ(config.filter.enabled(Level::debug, "net::http"), verbose >= 2);
    }
}

sys::Env table(std::map<std::string, std::string> vars) {
    // The closure owns the map, so the lookup stays usable after this function returns. An
    // unlisted name gives nullopt, which keeps an unset variable distinct from an empty one.
    return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(Logging, TheFilterVariableWinsWhenValid) {
    // -vv alone: debug for qorm, nothing for other targets.
    const auto plain = qorm::tracing_config(2, false, table({}));
    EXPECT_TRUE(plain.filter.enabled(Level::debug, "qorm::commands::auth"));
    EXPECT_FALSE(plain.filter.enabled(Level::trace, "qorm"));
    // Without MCP there is no level for unnamed targets, so even their errors are dropped.
    EXPECT_FALSE(plain.filter.enabled(Level::error, "quarnet::api"));
    EXPECT_FALSE(plain.filter.enabled(Level::error, "dorvane"));

    // A valid variable replaces the -vv directives instead of adding to them: qorm loses even its
    // errors.
    const auto valid = qorm::tracing_config(2, false, table({{"QORM_LOG", "quarnet::api=info"}}));
    EXPECT_TRUE(valid.filter.enabled(Level::info, "quarnet::api"));
    EXPECT_FALSE(valid.filter.enabled(Level::error, "qorm"));

    // `loud` is no level, so the filter falls back to the -vv directives.
    const auto invalid = qorm::tracing_config(2, false, table({{"QORM_LOG", "qorm=loud"}}));
    EXPECT_TRUE(invalid.filter.enabled(Level::debug, "qorm"));

    // The byte 0xFF never occurs in UTF-8; such a value gets the same fallback.
    const auto not_text = qorm::tracing_config(2, false, table({{"QORM_LOG", "qorm=\xff"}}));
    EXPECT_TRUE(not_text.filter.enabled(Level::debug, "qorm"));

    // Set but empty is a valid filter that lets nothing through, not a reason to fall back.
    const auto empty = qorm::tracing_config(2, false, table({{"QORM_LOG", ""}}));
    EXPECT_FALSE(empty.filter.enabled(Level::error, "qorm"));
    EXPECT_FALSE(empty.filter.max_level().has_value());
}

TEST(Logging, FormatAndColour) {
    struct Row {
        std::map<std::string, std::string> vars;
        base::log::Format format;
        bool ansi;
    };
    // LOG_FORMAT must match `json` exactly, in case and without a trailing space. NO_COLOR takes
    // effect when it is not empty.
    const std::vector<Row> rows = {
        {{}, base::log::Format::text, true},
        {{{"LOG_FORMAT", "json"}}, base::log::Format::json, true},
        {{{"LOG_FORMAT", "JSON"}}, base::log::Format::text, true},
        {{{"LOG_FORMAT", "json "}}, base::log::Format::text, true},
        {{{"NO_COLOR", "1"}}, base::log::Format::text, false},
        {{{"NO_COLOR", ""}}, base::log::Format::text, true},
    };
    for (const Row& row : rows) {
        const auto config = qorm::tracing_config(0, false, table(row.vars));
        EXPECT_EQ(config.format, row.format);
        EXPECT_EQ(config.ansi, row.ansi);
        EXPECT_EQ(config.sink, nullptr);  // standard error
    }
}

}  // namespace
