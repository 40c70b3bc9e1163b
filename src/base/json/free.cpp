// Freeing a value without allocating. The library's own destructor first
// moves every child of an array or object into a vector reserved for all of
// them: for millions of values an allocation as large as the value's slots,
// and one that fails inside a destructor ends the process. Here the value
// is taken apart from its last child inwards, each child dropped as soon as
// it holds nothing, through the containers' own pop_back.

#include <array>
#include <cstddef>

#include "base/json.hpp"

namespace base::json {
namespace {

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

// Of a value that holds children, the last of which holds none: dropping a
// scalar, a string or an empty container allocates nothing.
void drop_last_child(Raw& value) {
    if (auto* items = value.get_ptr<Raw::array_t*>()) {
        items->pop_back();
    } else {
        static_cast<Members&>(*value.get_ptr<Raw::object_t*>()).pop_back();
    }
}

}  // namespace

void free_in_place(Raw& value) noexcept {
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
            break;
        }
    }
    value = nullptr;
}

}  // namespace base::json
