// Freeing a Raw value without allocating, in place of the library's own
// destroy step (declared in base/json.hpp), which first moves every child of
// an array or object into a vector reserved for all of them. Here each
// child is taken apart from its last child inwards, and dropped once it
// holds nothing, through the containers' own pop_back: a scalar, a string
// or an empty container is freed without allocating, and without this
// step going deeper than one call into itself.

#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "base/json.hpp"

namespace {

using Raw = base::json::Raw;
using Members = Raw::object_t::Container;

bool holds_children(const Raw& value) {
    if (const auto* items = value.get_ptr<const Raw::array_t*>()) return !items->empty();
    if (const auto* members = value.get_ptr<const Raw::object_t*>()) return !members->empty();
    return false;
}

// Of a value that holds children.
Raw& last_child(Raw& value) {
    if (auto* items = value.get_ptr<Raw::array_t*>()) return items->back();
    return value.get_ptr<Raw::object_t*>()->back().second;
}

// Of a value whose last child holds none.
void drop_last_child(Raw& value) {
    if (auto* items = value.get_ptr<Raw::array_t*>()) {
        items->pop_back();
    } else {
        static_cast<Members&>(*value.get_ptr<Raw::object_t*>()).pop_back();
    }
}

// Frees every child of `value`, leaving it an empty container (or as it was
// when it is none).
void empty_in_place(Raw& value) {
    // The containers above the one being emptied, outermost first: each is
    // the last child of the one before it, as only last children are
    // dropped. Deeper than the reader ever nests, the way back up is found
    // again from the deepest one kept, down the last children.
    std::array<Raw*, 256> above;
    std::size_t kept = 0;
    std::size_t beyond = 0;
    Raw* at = &value;
    for (;;) {
        if (holds_children(*at)) {
            Raw& last = last_child(*at);
            if (!holds_children(last)) {
                drop_last_child(*at);
                continue;
            }
            if (kept < above.size()) {
                above[kept++] = at;
            } else {
                ++beyond;
            }
            at = &last;
            continue;
        }
        if (beyond > 0) {
            at = above[kept - 1];
            for (std::size_t step = 0; step < beyond; ++step) at = &last_child(*at);
            --beyond;
        } else if (kept > 0) {
            at = above[--kept];
        } else {
            return;
        }
    }
}

template <class T>
void release(T* held) {
    std::allocator<T> allocator;
    std::allocator_traits<std::allocator<T>>::destroy(allocator, held);
    std::allocator_traits<std::allocator<T>>::deallocate(allocator, held, 1);
}

}  // namespace

static_assert(std::is_same_v<Raw::allocator_type, std::allocator<Raw>>, "Raw's parts are freed as std::allocator made them");

template <>
void nlohmann::ordered_json::json_value::destroy(nlohmann::ordered_json::value_t t) {
    switch (t) {
        case value_t::array:
            while (!array->empty()) {
                empty_in_place(array->back());
                array->pop_back();
            }
            release(array);
            break;
        case value_t::object: {
            auto& members = static_cast<Members&>(*object);
            while (!members.empty()) {
                empty_in_place(members.back().second);
                members.pop_back();
            }
            release(object);
            break;
        }
        case value_t::string:
            release(string);
            break;
        case value_t::binary:
            release(binary);
            break;
        default:
            break;
    }
}
