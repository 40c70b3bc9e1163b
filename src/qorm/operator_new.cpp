// The program's operator new and delete when it runs on jemalloc (the
// release build, CMakeLists.txt; the sanitizers keep their own): a small
// block the heap cannot give comes from memory kept aside for it. asio
// allocates where a failure cannot be reported (a completed operation
// handed to its strand, a dropped task's frames handed to their executor
// to be freed), and there bad_alloc ends the process; the blocks it needs
// there are a few hundred bytes and live briefly. A large block still
// fails as before, so that what a request asks for beyond the memory there
// is refuses that request. The reserve is mapped with the program and
// touched only once the heap has run out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

// Blocks of up to 2 KiB, in classes 64 bytes apart, from 4 MiB in all.
constexpr std::size_t class_step = 64;
constexpr std::size_t largest_block = 2048;
constexpr std::size_t class_count = largest_block / class_step;
constexpr std::size_t reserve_bytes = std::size_t{4} << 20;
// Before each block, its class; the block keeps new's alignment.
constexpr std::size_t header_bytes = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

struct FreeBlock {
    FreeBlock* next;
};

// Zero-initialised, so in the program's bss: no page of it is resident
// before it is used.
alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char room[reserve_bytes];

class Reserve {
public:
    // The block, or none when it is larger than the reserve serves or the
    // reserve has run out too.
    void* allocate(std::size_t size) noexcept {
        if (size > largest_block) return nullptr;
        const std::size_t kind = size == 0 ? 0 : (size - 1) / class_step;
        std::lock_guard lock(mutex_);
        unsigned char* block = nullptr;
        if (FreeBlock* free = free_[kind]) {
            free_[kind] = free->next;
            block = reinterpret_cast<unsigned char*>(free);
        } else {
            const std::size_t whole = header_bytes + (kind + 1) * class_step;
            if (reserve_bytes - used_ < whole) return nullptr;
            block = room + used_ + header_bytes;
            used_ += whole;
        }
        *reinterpret_cast<std::size_t*>(block - header_bytes) = kind;
        return block;
    }

    bool holds(const void* pointer) const noexcept {
        const auto at = reinterpret_cast<std::uintptr_t>(pointer);
        const auto start = reinterpret_cast<std::uintptr_t>(room);
        return at >= start && at < start + reserve_bytes;
    }

    void free(void* pointer) noexcept {
        auto* block = static_cast<unsigned char*>(pointer);
        const std::size_t kind = *reinterpret_cast<std::size_t*>(block - header_bytes);
        std::lock_guard lock(mutex_);
        auto* free = reinterpret_cast<FreeBlock*>(block);
        free->next = free_[kind];
        free_[kind] = free;
    }

private:
    std::size_t used_ = 0;
    std::array<FreeBlock*, class_count> free_{};
    std::mutex mutex_;
};

// Set up before any other static object can allocate.
constinit Reserve reserve;

void* allocate(std::size_t size) noexcept {
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    return reserve.allocate(size);
}

void* allocate_or_throw(std::size_t size) {
    for (;;) {
        if (void* block = allocate(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    if (reserve.holds(pointer)) {
        reserve.free(pointer);
    } else {
        std::free(pointer);
    }
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }

void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
