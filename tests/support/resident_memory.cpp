/*
 * Measures a process's resident memory by summing the Rss fields of its smaps, leaving out
 * sanitizer shadow. On top of that single reading, one function polls until the figure holds
 * still, and ResidentPeak samples on a thread of its own and keeps the highest.
 */
#include "support/resident_memory.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>

namespace support {
namespace {

// AddressSanitizer's shadow on x86-64 Linux, low and high shadow with the
// gap between them.
constexpr unsigned long shadow_begin = 0x7fff8000UL;
// Exclusive, like the end of a range in smaps.
constexpr unsigned long shadow_end = 0x10007fff8000UL;

}  // namespace

long resident_kib(pid_t pid) {
    const std::string path = pid == 0 ? "/proc/self/smaps" : "/proc/" + std::to_string(pid) + "/smaps";
    std::FILE* smaps = std::fopen(path.c_str(), "r");
    if (smaps == nullptr) return -1;
    long all = 0;
    long outside = 0;
    bool sanitized = false;
    bool in_shadow = false;
    char line[4096];
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long begin = 0;
        unsigned long end = 0;
        long kib = 0;
        // A mapping's first line starts with its range in lower-case hex;
        // the field lines that follow start with a capitalised name.
        if ((std::isdigit(static_cast<unsigned char>(line[0])) || (line[0] >= 'a' && line[0] <= 'f')) &&
            std::sscanf(line, "%lx-%lx", &begin, &end) == 2) {
            in_shadow = begin >= shadow_begin && end <= shadow_end;
            if (std::strstr(line, "/libasan.so") != nullptr) sanitized = true;
        } else if (std::sscanf(line, "Rss: %ld kB", &kib) == 1) {
            // Both sums are kept because the sanitizer's library may be listed after mappings
            // already counted.
            all += kib;
            if (!in_shadow) outside += kib;
        }
    }
    std::fclose(smaps);
    // Without the sanitizer nothing is shadow, even what lies in that range.
    return sanitized ? outside : all;
}

// Wants five readings in a row within 1024 KiB. After 9000, 20000, 20100, 20200 and 20150, a sixth
// of 20300 pushes out the 9000 and is returned. After 20 seconds the latest reading is returned,
// settled or not.
long settled_resident_kib(pid_t pid) {
    constexpr int steady = 5;
    constexpr long tolerance_kib = 1024;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::deque<long> recent;
    for (;;) {
        const long now = resident_kib(pid);
        if (now < 0) return now;
        recent.push_back(now);
        if (recent.size() > steady) recent.pop_front();
        const auto [low, high] = std::minmax_element(recent.begin(), recent.end());
        if ((recent.size() == steady && *high - *low <= tolerance_kib) ||
            std::chrono::steady_clock::now() > give_up) {
            return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

ResidentPeak::ResidentPeak(pid_t pid, std::chrono::milliseconds every) : pid_(pid), every_(every) {
    // Read before the thread starts, so even an immediate stop() has a sample.
    peak_ = resident_kib(pid_);
    sampler_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, every_);
            // Released during the slow read so that stop() can set its flag; the loop test then
            // sees it even if the notification was missed.
            lock.unlock();
            const long now = resident_kib(pid_);
            lock.lock();
            // A failed reading is -1 and so cannot lower the peak.
            peak_ = std::max(peak_, now);
        }
    });
}

ResidentPeak::~ResidentPeak() { stop(); }

long ResidentPeak::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joining makes the unlocked read of peak_ below sound, and the joinable test lets the
    // destructor call stop() again.
    if (sampler_.joinable()) sampler_.join();
    return peak_;
}

}  // namespace support
