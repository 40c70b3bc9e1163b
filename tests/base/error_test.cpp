/*
 * Checks how errors are wrapped, listed and searched as a chain of nested causes. Wrapping a
 * callable puts a context message around what it throws; the caught outer error is then walked
 * inward, either to list the messages or to find an error by type. A nested cause exists only if
 * it was captured while its exception was being handled, which is why the throws sit inside
 * lambdas and handlers.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

struct StatusError : base::Error {
    using base::Error::Error;
};

TEST(ErrorChain, ContextWrapsOutermostFirst) {
    try {
        base::with_context("load config", [] {
            base::with_context("read /x/config.yml", [] { throw StatusError("permission denied"); });
        });
        // Reached only if nothing was thrown; without it the test would pass with no check made.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_EQ(base::error_chain(e),
                  (std::vector<std::string>{"load config", "read /x/config.yml", "permission denied"}));
        const auto* status = base::find_in_chain<StatusError>(e);
        ASSERT_NE(status, nullptr);
        EXPECT_STREQ(status->what(), "permission denied");
    }
}

TEST(ErrorChain, PlainErrorHasOneMessageAndNoCause) {
    StatusError e("boom");
    EXPECT_EQ(base::error_chain(e), std::vector<std::string>{"boom"});
    EXPECT_EQ(base::nested_cause(e), nullptr);
    EXPECT_EQ(base::find_in_chain<base::ContextError>(e), nullptr);
}

// "{what}: {cause}", with the cause nested as well.
struct ToldError : base::Error, std::nested_exception, base::CauseInMessage {
    // The nested_exception base captures the exception being handled at this moment, so this has
    // to be constructed inside a catch block to carry a cause.
    explicit ToldError(const std::string& cause) : base::Error("fetch x: " + cause) {}
};

TEST(ErrorChain, ACauseToldInItsErrorsMessageIsShownOnce) {
    try {
        base::with_context("list things", [] {
            try {
                base::with_context("refused", [] { throw StatusError("deep reason"); });
            } catch (const std::exception& e) {
                throw ToldError(e.what());
            }
        });
        FAIL();
    } catch (const std::exception& e) {
        // "refused" is the direct cause's message but already stands in "fetch x: refused", so it
        // is left out, while the cause below it is still listed.
        EXPECT_EQ(base::error_chain(e), (std::vector<std::string>{"list things", "fetch x: refused", "deep reason"}));
        // The cause is still there for whoever looks for it.
        EXPECT_NE(base::find_in_chain<StatusError>(e), nullptr);
    }
}

TEST(ErrorChain, WithContextPassesValuesThrough) {
    EXPECT_EQ(base::with_context("x", [] { return 7; }), 7);
}

}  // namespace

namespace {

// A nested_exception made outside any handler holds no cause.
struct EmptyNested : base::Error, std::nested_exception {
    EmptyNested() : base::Error("outer") {}
};

TEST(ErrorChain, EmptyNestedCauseEndsTheChain) {
    EmptyNested e;
    EXPECT_EQ(base::error_chain(e), std::vector<std::string>{"outer"});
    EXPECT_EQ(base::nested_cause(e), nullptr);
}

}  // namespace

namespace {

TEST(ErrorChain, ANulByteInAMessageIsKeptVisible) {
    // The length 3 keeps the NUL byte; from the literal alone the string would end after "a".
    const std::string value("a\0b", 3);
    try {
        base::with_context("load " + value, [&] { throw base::Error("bad value '" + value + "'"); });
    } catch (const std::exception& error) {
        EXPECT_EQ(base::error_chain(error), (std::vector<std::string>{"load a\\x00b", "bad value 'a\\x00b'"}));
    }
}

}  // namespace
