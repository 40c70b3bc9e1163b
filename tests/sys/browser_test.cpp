/*
 * Checks that launcher_command gives a program and the unchanged address as separate arguments,
 * and throws for what is not a plain http or https address.
 */
#include "sys/browser.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"

namespace {

using sys::browser::launcher_command;

TEST(BrowserLauncher, TheAddressIsOneArgumentOfTheChosenProgram) {
    const std::string url = "https://t.example.com/issue/A%3B%20rm%20-rf%20~";
    EXPECT_EQ(launcher_command(std::nullopt, url), (std::vector<std::string>{"xdg-open", url}));
    // An empty program name counts as none, so the default is used.
    EXPECT_EQ(launcher_command(std::string(), url), (std::vector<std::string>{"xdg-open", url}));
    // The scheme is matched without regard to case, and the address keeps its spelling.
    EXPECT_EQ(launcher_command(std::string("/opt/my browser"), "HTTP://t.example.com/issue/A-1"),
              (std::vector<std::string>{"/opt/my browser", "HTTP://t.example.com/issue/A-1"}));
}

TEST(BrowserLauncher, RefusesWhatIsNotAWebAddress) {
    // "--help" would reach the program as an option; the last three hold whitespace at different
    // places.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "--help", "/issue/A-1", "",
                            "https://t.example.com/issue/a b", " https://t.example.com", "https://t.example.com/\n"}) {
        try {
            launcher_command(std::nullopt, url);
            ADD_FAILURE() << "accepted " << url;
        } catch (const base::Error& error) {
            EXPECT_EQ(std::string(error.what()), std::string("not an http or https address: ") + url);
        }
    }
}

}  // namespace
