#pragma once
// The text of the ApiError::Invalid that `call` throws; a test failure when
// it throws nothing of the kind.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "quarnet/api/error.hpp"

namespace quarnet_test {

inline std::string invalid_message(const std::function<void()>& call) {
    try {
        call();
    } catch (const quarnet::api::ApiError& e) {
        EXPECT_EQ(e.kind(), quarnet::api::ApiError::Kind::Invalid);
        return e.what();
    }
    ADD_FAILURE() << "no ApiError";
    return {};
}

}  // namespace quarnet_test
