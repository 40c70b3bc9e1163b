// Random bytes, mapped pages, the local time-zone offset and the signal set-up.

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/resident_memory.hpp"
#include <unistd.h>

#include "sys/error.hpp"
#include "sys/pages.hpp"
#include "sys/random.hpp"
#include "sys/signals.hpp"
#include "sys/timezone.hpp"

namespace {

TEST(Random, GivesTheRequestedNumberOfFreshBytes) {
    EXPECT_TRUE(sys::random::bytes(0).empty());
    const auto a = sys::random::bytes(32);
    const auto b = sys::random::bytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two independent 32-byte draws match with probability 2^-256, so equal results would mean
    // repeated output.
    EXPECT_NE(a, b);
    // Beyond what one getrandom call promises to return whole.
    const auto big = sys::random::bytes(1 << 20);
    ASSERT_EQ(big.size(), 1u << 20);
    // Counts the zero bytes at the very end, where a fill that stopped early would show if the
    // buffer started out zeroed. Random data ends in one zero byte about once in 256 draws, so a
    // few are tolerated; 64 in a row has probability 2^-512.
    std::size_t zeros_at_end = 0;
    for (auto it = big.rbegin(); it != big.rend() && *it == 0; ++it) {
        ++zeros_at_end;
    }
    EXPECT_LT(zeros_at_end, 64u);
}

TEST(Pages, MappedMemoryIsZeroedAndGoesBackAtOnce) {
    constexpr std::size_t size = 64 << 20;
    for (const auto huge : {sys::pages::Huge::advised, sys::pages::Huge::avoided}) {
        SCOPED_TRACE(huge == sys::pages::Huge::advised ? "huge pages advised" : "huge pages avoided");
        const long before = support::resident_kib();
        auto* memory = static_cast<unsigned char*>(sys::pages::map(size, huge));
        // Both ends are read before the memset, since afterwards nothing would be left of the
        // fresh contents.
        EXPECT_EQ(memory[0], 0);
        EXPECT_EQ(memory[size - 1], 0);
        // Writing the whole range makes its pages resident; mapping alone would barely move the
        // count.
        std::memset(memory, 0xA5, size);
        const long used = support::resident_kib();
        sys::pages::unmap(memory, size);
        const long after = support::resident_kib();
        // Counts are in KiB: 64 MiB is 65536, and the bound 60 << 10 is 61440, which leaves 4 MiB
        // for unrelated changes in the process. After the unmap, growth must be below 4096.
        EXPECT_GE(used - before, 60 << 10) << before << " " << used << " " << after;
        EXPECT_LT(after - before, 4 << 10) << before << " " << used << " " << after;
    }
    try {
        (void)sys::pages::map(0);
        ADD_FAILURE() << "mapped nothing";
    } catch (const sys::SystemError& error) {
        EXPECT_EQ(error.code(), EINVAL);
    }
}

TEST(Pages, AMappingKeptOffHugePagesIsResidentOnlyAsFarAsItIsWritten) {
    constexpr std::size_t size = 64 << 20;
    auto* memory = static_cast<unsigned char*>(sys::pages::map(size, sys::pages::Huge::avoided));
    // Taken after the mapping, so the difference covers only what the writes bring in.
    const long before = support::resident_kib();
    // One byte in every 4 MiB: a huge page would make each of them 2 MiB.
    for (std::size_t at = 0; at < size; at += 4 << 20) memory[at] = 1;
    const long used = support::resident_kib();
    sys::pages::unmap(memory, size);
    // The loop writes 64 / 4 = 16 bytes. With 4 KiB pages that is 64 KiB, with 2 MiB pages 32 MiB;
    // the 1 MiB limit separates the two.
    EXPECT_LT(used - before, 1 << 10) << before << " " << used;
}

class LocalOffset : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
        }
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
    }

private:
    // Empty means TZ was unset, which TearDown must restore differently from a TZ set to the empty
    // string. It holds a copy because a later setenv may invalidate the pointer from getenv.
    std::optional<std::string> saved_;
};

TEST_F(LocalOffset, FollowsTheZoneRulesAtTheInstant) {
    using namespace std::chrono;
    const auto winter = sys_days{year{2024} / 1 / 15} + hours{12};
    const auto summer = sys_days{year{2024} / 7 / 15} + hours{12};
    struct Case {
        const char* tz;
        sys_seconds when;
        // Seconds east of UTC. POSIX strings count the other way: EST5 is five hours behind, so
        // -18000, and -5:30 is ahead, so 19800.
        int offset;
    };
    // POSIX rule strings, so the test needs no time-zone database.
    const Case cases[] = {
        {"UTC0", winter, 0},
        {"EST5EDT,M3.2.0,M11.1.0", winter, -5 * 3600},
        {"EST5EDT,M3.2.0,M11.1.0", summer, -4 * 3600},
        {"<+0530>-5:30", summer, 5 * 3600 + 30 * 60},
        {"<+1245>-12:45", winter, 12 * 3600 + 45 * 60},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.tz, 1);
        EXPECT_EQ(sys::timezone::local_offset(c.when), c.offset) << c.tz;
    }
}

TEST(Signals, BrokenPipeIsAnErrorNotDeath) {
    sys::signals::ignore_sigpipe();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // Cleared so that EPIPE below can only come from the write.
    errno = 0;
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
}

}  // namespace
