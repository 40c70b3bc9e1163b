// The fake tracker as a process for the Node suites: answers /api/users/me
// for the token given as the first argument (401 for any other), after the
// milliseconds of the second when one is given, takes an attachment on
// DEMO-1 (its size is that of the upload's body), prints "port N" once
// listening, and serves until standard input closes.

#include "support/fake_tracker.hpp"

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: fake_tracker_server TOKEN [DELAY_MS]\n";
        return 2;
    }
    const std::string expected = std::string("Bearer ") + argv[1];
    const std::chrono::milliseconds delay(argc == 3 ? std::stoul(argv[2]) : 0);
    support::FakeTracker tracker;
    tracker.on(
        "GET", "/api/users/me",
        [expected, delay](const support::Recorded& request) {
            if (request.header("Authorization") != expected) {
                return support::Reply::json(401, R"({"error":"Unauthorized"})");
            }
            return support::Reply::json(
                       200,
                       R"({"id":"1-7","login":"wanda","fullName":"Wanda Fake","email":"wanda@tracker.test","banned":false,"$type":"Me"})")
                .after(delay);
        },
        support::Match::path);
    tracker.on(
        "POST", "/api/issues/DEMO-1/attachments",
        [](const support::Recorded& request) {
            return support::Reply::json(
                200, R"([{"id":"8-1","name":"big.bin","size":)" + std::to_string(request.body.size()) + "}]");
        },
        support::Match::path);
    std::cout << "port " << tracker.port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    return 0;
}
