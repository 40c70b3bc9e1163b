// The main of every GoogleTest program: it takes away what the caller's
// shell would otherwise decide, before any thread starts.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/caller_env.hpp"

int main(int argc, char** argv) {
    for (const auto name : qorm_test::caller_variables) ::unsetenv(std::string(name).c_str());
    ::setenv("TZ", qorm_test::default_time_zone, 1);
    // A terminal on standard input would make code that asks isatty(0)
    // behave otherwise than under ctest.
    if (const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC); none >= 0) {
        ::dup2(none, 0);
        ::close(none);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
