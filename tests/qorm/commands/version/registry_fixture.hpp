#pragma once
// A command harness whose fake tracker plays the package registry.

#include <string>

#include <fmt/format.h>

#include "qorm/commands/command_harness.hpp"

namespace qorm_test {

struct RegistryFixture {
    CommandHarness h;

    /// The package base URL on the fake registry.
    std::string base() const { return h.tracker.base_url() + "/api/packages/quillfen/generic/brankel"; }
    /// The target the version listing is asked at.
    static constexpr const char* list_target = "/api/v1/packages/quillfen?type=generic&q=brankel";
    static constexpr const char* list_path = "/api/v1/packages/quillfen";

    void publish(const std::string& listing_json) {
        h.tracker.on("GET", list_target, support::Reply::json(200, listing_json));
    }
    std::string list_url() const { return h.tracker.base_url() + list_target; }
};

}  // namespace qorm_test
