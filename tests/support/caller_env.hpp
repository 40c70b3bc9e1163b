#pragma once
// The caller's environment variables that change what qorm or libcurl do.
// Test programs start without them, and hand none of them to a qorm they
// run, so that a verdict does not depend on the shell the suite ran from; a
// test that needs one sets it itself.

#include <array>
#include <string_view>

namespace qorm_test {

inline constexpr std::array<std::string_view, 16> caller_variables = {
    "QORM_LOG", "LOG_FORMAT", "NO_COLOR", "BRANKEL_CONFIG", "BRANKEL_INSTANCE", "XDG_CONFIG_HOME", "BROWSER",
    "QORM_TEST_CLOCK_FILE",
    // libcurl would send the requests meant for the fake tracker on
    // 127.0.0.1 through a proxy named here
    "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

/// The time zone test programs set for themselves and what they run, unless
/// a test sets its own: unset, local time would be /etc/localtime's.
inline constexpr const char* default_time_zone = "UTC";

}  // namespace qorm_test
