#pragma once
// The process-wide logger of a run: which events pass, how they look, and
// that they go to standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "sys/env.hpp"

namespace qorm {

/// The target prefix of the HTTP server kit's per-request events.
inline constexpr std::string_view http_request_log_target = "net::http";

/// The filter the -v count selects: one level for `qorm`, `pellox` and the
/// HTTP request log; under `mcp` without -v the server's two get info, and
/// under `mcp` every other target's warnings and errors pass too.
std::string verbosity_directives(std::uint8_t verbose, bool is_mcp);

/// The logger configuration for a run: QORM_LOG when set and valid (empty
/// means nothing passes), else the -v filter; JSON lines when LOG_FORMAT is
/// exactly "json"; colour in text lines unless NO_COLOR is set and not empty.
base::log::Config tracing_config(std::uint8_t verbose, bool is_mcp, const sys::Env& env);

/// Installs the logger for this process; called once, before any command
/// runs. Throws qorm::Fatal when a logger is already in place.
void init_tracing(std::uint8_t verbose, bool is_mcp, const sys::Env& env);

}  // namespace qorm
