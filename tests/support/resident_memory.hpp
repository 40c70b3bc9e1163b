#pragma once
// How much of this test process is resident, for tests that show memory
// going back to the system.

#include <fstream>
#include <string>

namespace support {

/// VmRSS of this process in KiB, or -1 when it cannot be read.
inline long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace support
