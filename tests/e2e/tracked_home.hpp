#pragma once
// A temporary home whose one instance, "work", points at a fake tracker.

#include <filesystem>
#include <string>

#include "e2e/e2e_home.hpp"
#include "support/fake_tracker.hpp"

namespace qorm_test {

struct TrackedHome {
    support::FakeTracker tracker;
    E2eHome home;
    explicit TrackedHome(const std::string& token = "perm:abcdefghijklmnop") {
        home.write_instance("work", tracker.base_url(), token);
        home.write_pointer("work");
    }
    const std::filesystem::path& dir() const { return home.dir.path(); }
};

}  // namespace qorm_test
