#pragma once
// The messages of the error a block throws, outermost first; empty when it
// throws nothing.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qorm_test {

inline std::vector<std::string> chain_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& error) {
        return base::error_chain(error);
    }
    return {};
}

}  // namespace qorm_test
