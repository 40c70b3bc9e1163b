// The program's operator new on jemalloc (src/qorm/operator_new.cpp): once
// the heap has run out, small blocks still come, from the memory kept
// aside for them, and go back to it for the next; large ones fail as
// before. Run in a child process under an address-space limit, so that the
// heap runs out there alone.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

namespace {

long address_space_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
    }
    return -1;
}

// The checks, in the child: 0 when all hold, else the first that failed.
int out_of_memory_checks() {
    std::vector<void*> held;
    held.reserve(std::size_t{1} << 21);
    std::vector<void*> reserved;
    reserved.reserve(100'000);
    const rlimit limit{static_cast<rlim_t>(address_space_bytes() + (32L << 20)),
                       static_cast<rlim_t>(address_space_bytes() + (32L << 20))};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 1;
    // The heap runs out of small blocks and of room to make more.
    while (held.size() < held.capacity()) {
        void* block = std::malloc(200);
        if (block == nullptr) break;
        held.push_back(block);
    }
    if (held.size() == held.capacity()) return 2;

    try {
        (void)::operator new(std::size_t{1} << 20);
        return 3;  // a large block has no reserve
    } catch (const std::bad_alloc&) {
    }
    for (int round = 0; round < 2; ++round) {
        // The second round takes what the first gave back.
        for (int n = 0; n < 5'000; ++n) {
            try {
                reserved.push_back(::operator new(200));
            } catch (const std::bad_alloc&) {
                return 4;
            }
        }
        for (void* block : reserved) ::operator delete(block);
        reserved.clear();
    }
    // The reserve runs out too.
    for (;;) {
        void* block = ::operator new(200, std::nothrow);
        if (block == nullptr) break;
        if (reserved.size() == reserved.capacity()) return 5;
        reserved.push_back(block);
    }
    try {
        (void)::operator new(200);
        return 6;
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

TEST(HeapReserve, SmallBlocksOutliveTheHeap) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(out_of_memory_checks());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
