// Freeing a JSON value allocates nothing (src/base/json/free.cpp), however
// wide or deep it is, so that a free where memory has run out (a parse
// that failed for want of it, unwinding) cannot end the process. This
// program's own operator new counts what is asked of it and can refuse
// it, which the sanitizers' allocator would not let a test do: it is built
// without them (tests/CMakeLists.txt).

#include <gtest/gtest.h>

#include "base/json.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>

namespace {

// Allocations asked for while counting, and how many more may be had.
std::atomic<bool> counting{false};
std::atomic<long> asked{0};
std::atomic<long> granted_left{0};

}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        asked.fetch_add(1, std::memory_order_relaxed);
        if (granted_left.fetch_sub(1, std::memory_order_relaxed) <= 0) throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

using Raw = base::json::Raw;

// Counts the allocations of its scope, refusing any past `granted`.
class Allowance {
public:
    explicit Allowance(long granted) {
        asked = 0;
        granted_left = granted;
        counting = true;
    }
    ~Allowance() { counting = false; }
    Allowance(const Allowance&) = delete;
    Allowance& operator=(const Allowance&) = delete;
    long asked_for() const { return asked.load(); }
};

Raw wide_array() {
    Raw value = Raw::array();
    for (int i = 0; i < 100'000; ++i) value.push_back(Raw::array());
    return value;
}

Raw wide_object() {
    Raw value = Raw::object();
    // Appended as the reader appends, without the lookup of each key.
    auto& members = static_cast<Raw::object_t::Container&>(value.get_ref<Raw::object_t&>());
    for (int i = 0; i < 20'000; ++i) members.emplace_back(std::to_string(i), Raw{{"a", Raw::array({1, "two", Raw::object()})}});
    return value;
}

// Nested `depth` times, arrays and objects in turn, each level with a
// sibling before the way down and a string after it.
Raw deep(int depth) {
    Raw value = Raw::array();
    Raw* at = &value;
    for (int level = 0; level < depth; ++level) {
        Raw next = level % 2 == 0 ? Raw::object() : Raw::array();
        if (at->is_array()) {
            at->push_back(Raw::array({Raw::array()}));
            at->push_back(std::move(next));
            at = &at->back();
        } else {
            (*at)["before"] = Raw::object({{"x", Raw::array()}});
            (*at)["down"] = std::move(next);
            at = &(*at)["down"];
        }
    }
    at->push_back("a string long enough to be allocated on its own");
    return value;
}

TEST(JsonFree, FreesWithoutAllocating) {
    const struct {
        const char* name;
        std::function<Raw()> build;
    } cases[] = {
        {"100000 empty arrays", wide_array},
        {"an object of 20000 members", wide_object},
        {"nested as deep as the reader goes", [] { return deep(128); }},
        // Past the way back up that the free keeps, which it finds again.
        {"nested 3000 deep", [] { return deep(3000); }},
        {"a string", [] { return Raw(std::string(1 << 20, 'x')); }},
    };
    for (const auto& c : cases) {
        auto value = std::make_unique<Raw>(c.build());
        const Allowance none(0);
        value.reset();
        EXPECT_EQ(none.asked_for(), 0) << c.name;
    }
}

TEST(JsonFree, AParseWhoseMemoryRunsOutThrowsAndFreesWhatItBuilt) {
    std::string text = "[";
    for (int i = 0; i < 100'000; ++i) text += R"([],{"k":[1,2]},)";
    text += "[]]";
    // Refused at points through the parse: each half-built value is freed
    // as the failure unwinds, where a free that allocated would end the
    // program.
    for (const long granted : {10L, 1'000L, 100'000L, 300'000L}) {
        bool refused = false;
        {
            const Allowance some(granted);
            try {
                const Raw parsed = Raw::parse(text);
            } catch (const std::bad_alloc&) {
                refused = true;
            }
        }
        EXPECT_TRUE(refused) << granted;
    }
}

}  // namespace
