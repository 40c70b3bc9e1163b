/*
 * Turns an address into a two-element argument vector and starts it detached; the check comes
 * first, so a refused address raises before any process is started.
 */
#include "sys/browser.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/url.hpp"
#include "sys/env.hpp"
#include "sys/process.hpp"

namespace sys::browser {
namespace {

bool is_web_address(std::string_view url) {
    // The URL parser forgives blanks and controls; a launcher might split on them.
    for (const char c : url) {
        // Bytes from 0x80 up are negative where char is signed; unconverted, they would count as
        // controls.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    const auto parsed = base::url::parse(url);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

}  // namespace

std::vector<std::string> launcher_command(const std::optional<std::string>& browser_variable, std::string_view url) {
    if (!is_web_address(url)) throw base::Error(fmt::format("not an http or https address: {}", url));
    // The variable is taken whole as one argument, so options written after a program name are not
    // split off.
    std::string program = browser_variable && !browser_variable->empty() ? *browser_variable : "xdg-open";
    return {std::move(program), std::string(url)};
}

void open(std::string_view url) {
    const std::vector<std::string> argv = launcher_command(sys::env("BROWSER"), url);
    process::spawn_detached(argv);
}

}  // namespace sys::browser
