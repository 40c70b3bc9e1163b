// The heap the service runs on, with its settings (src/qorm/allocator_settings.cpp),
// in a program of its own without the sanitizers, whose allocator every
// other test program runs on: what a burst builds on some threads and frees
// on others goes back to the system once the burst is over, while every
// thread sits idle and nothing asks the heap to trim. The C library's
// malloc keeps most of it, in the arenas of the threads that built it.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/resident_memory.hpp"
#include "sys/heap.hpp"

#include <barrier>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr long MiB = 1024;  // in KiB, as resident_kib counts

// What one thread builds in a burst, as large requests leave it: the parse
// of a message of empty arrays (millions of small blocks), a form's values,
// the blocks of large heads.
struct Built {
    nlohmann::json parsed;
    std::vector<std::string> strings;
    std::vector<std::unique_ptr<char[]>> blocks;
};

Built build(int seed) {
    std::string message = "[";
    for (int i = 0; i < 1'000'000; ++i) message += "[],";
    message += "[]]";
    Built built{nlohmann::json::parse(message), {}, {}};
    for (int i = 0; i < 8'000; ++i) built.strings.emplace_back(512 + (i % 16) * 256, static_cast<char>('a' + seed));
    for (int i = 0; i < 256; ++i) {
        constexpr std::size_t head_block = 68 * 1024;
        built.blocks.push_back(std::make_unique<char[]>(head_block));
        std::memset(built.blocks.back().get(), seed, head_block);
    }
    return built;
}

// Until resident memory is back within `bound` KiB of `idle`, or a minute
// has gone: the figure last read.
long settled_within(long idle, long bound) {
    long now = support::resident_kib();
    for (int tries = 0; tries < 600 && now - idle > bound; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = support::resident_kib();
    }
    return now;
}

TEST(Heap, WhatABurstBuiltOnSomeThreadsAndFreedOnOthersGoesBackToTheSystemOnceItIsOver) {
    constexpr int builders = 4;
    // Each builder hands what it built to a thread of its own that frees
    // it, as a parse on one messages thread is freed on another; then every
    // thread stays, idle, until the figures are read.
    std::vector<Built> handed(builders);
    const auto step = [] { return std::barrier(2 * builders + 1); };
    auto start = step();
    auto made = step();
    auto freed = step();
    auto done = step();
    std::vector<std::jthread> threads;
    for (int i = 0; i < builders; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            handed[i] = build(i);
            made.arrive_and_wait();
            freed.arrive_and_wait();
            done.arrive_and_wait();
        });
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            made.arrive_and_wait();
            handed[i] = Built{};
            freed.arrive_and_wait();
            done.arrive_and_wait();
        });
    }
    // Every thread has started: this is the idle figure.
    const long idle = support::resident_kib();
    start.arrive_and_wait();
    made.arrive_and_wait();
    const long full = support::resident_kib();
    freed.arrive_and_wait();
    const long after = settled_within(idle, 32 * MiB);
    const std::string figures = "idle " + std::to_string(idle) + " KiB, built " + std::to_string(full) +
                                " KiB, after " + std::to_string(after) + " KiB";
    done.arrive_and_wait();
    // The burst did take the memory.
    EXPECT_GE(full - idle, 150 * MiB) << figures;
    EXPECT_LE(after - idle, 32 * MiB) << figures;
}

TEST(Heap, WhatAThreadFreedGoesBackAtOnceWhenItAsks) {
    // Built and freed on a thread that then asks, as a large message's free
    // does: no waiting for the heap's second of decay.
    const long idle = support::resident_kib();
    long full = 0;
    long after = 0;
    std::jthread([&] {
        Built built = build(1);
        full = support::resident_kib();
        built = Built{};
        sys::heap::give_back_free_pages();
        after = support::resident_kib();
    }).join();
    const std::string figures = "idle " + std::to_string(idle) + " KiB, built " + std::to_string(full) +
                                " KiB, at once after " + std::to_string(after) + " KiB";
    EXPECT_GE(full - idle, 40 * MiB) << figures;
    EXPECT_LE(after - idle, 16 * MiB) << figures;
}

}  // namespace
