#include "qorm/logging.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "qorm/entry.hpp"
#include "sys/env.hpp"

namespace qorm {

std::string verbosity_directives(std::uint8_t verbose, bool is_mcp) {
    // A server's front, store, sweep, OAuth server and bounds log under
    // targets of their own: their warnings and errors pass whatever -v says.
    const std::string_view every_target = is_mcp ? "warn," : "";
    if (verbose == 0 && is_mcp) {
        return fmt::format("{}qorm=warn,pellox=info,{}=info", every_target, http_request_log_target);
    }
    const std::string_view level = verbose == 0 ? "warn" : verbose == 1 ? "info" : verbose == 2 ? "debug" : "trace";
    return fmt::format("{0}qorm={1},pellox={1},{2}={1}", every_target, level, http_request_log_target);
}

base::log::Config tracing_config(std::uint8_t verbose, bool is_mcp, const sys::Env& env) {
    base::log::Config config;
    std::optional<base::log::Filter> filter;
    if (const auto directives = env(base::log::filter_variable);
        directives && base::text::is_valid_utf8(*directives)) {
        filter = base::log::Filter::parse(*directives);
    }
    // An unusable variable is dropped without a word: -v decides then.
    config.filter = filter ? std::move(*filter) : *base::log::Filter::parse(verbosity_directives(verbose, is_mcp));
    config.format = env("LOG_FORMAT") == "json" ? base::log::Format::json : base::log::Format::text;
    config.ansi = !sys::no_color(env);
    return config;
}

void init_tracing(std::uint8_t verbose, bool is_mcp, const sys::Env& env) {
    if (!base::log::install(tracing_config(verbose, is_mcp, env))) {
        throw Fatal("Unable to install global subscriber");
    }
}

}  // namespace qorm
