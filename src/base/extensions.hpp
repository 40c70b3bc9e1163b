#pragma once
// Typed values attached to a request as it passes through layers (the HTTP
// gate's caller, what it read with the token), looked up by type. Copies
// share the values, which never change once inserted.
//
//   request.extensions.insert(Principal{...});
//   if (const auto* who = context.extensions.get<Principal>()) ...

#include <memory>
#include <typeindex>
#include <utility>
#include <vector>

namespace base {

class Extensions {
public:
    /// Adds `value`, replacing an earlier value of the same type.
    template <class T>
    void insert(T value) {
        auto shared = std::make_shared<const T>(std::move(value));
        for (auto& [type, held] : values_) {
            if (type == typeid(T)) {
                held = std::move(shared);
                return;
            }
        }
        values_.emplace_back(typeid(T), std::move(shared));
    }

    /// The value of type T, or null.
    template <class T>
    const T* get() const {
        for (const auto& [type, held] : values_) {
            if (type == typeid(T)) return static_cast<const T*>(held.get());
        }
        return nullptr;
    }

private:
    // A request carries two or three values: a scan beats a hash table.
    std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> values_;
};

}  // namespace base
