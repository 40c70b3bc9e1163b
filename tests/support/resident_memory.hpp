#pragma once
// How much of a process is resident, for tests that show memory going back
// to the system or staying within a bound. What is counted is the program's
// own memory: AddressSanitizer's shadow (a byte per eight the program
// touches, kept after the program unmaps its memory) is left out.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace support {

/// Resident KiB of process `pid` (this one when 0) outside the sanitizer's
/// shadow, or -1 when it cannot be read.
long resident_kib(pid_t pid = 0);

/// resident_kib(pid) once it has stopped moving: the last of five samples
/// 100 ms apart that lie within 1 MiB of each other, or the last sample
/// after 20 s. For a process that is idle by then, this reads where its
/// memory is settled, which a sampled peak (when a busy machine lets the
/// samples fall) does not.
long settled_resident_kib(pid_t pid = 0);

/// The most resident_kib(pid) was, sampled every `every` from construction
/// until stop(). VmHWM would count the shadow as well.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid = 0, std::chrono::milliseconds every = std::chrono::milliseconds(50));
    ~ResidentPeak();
    ResidentPeak(const ResidentPeak&) = delete;
    ResidentPeak& operator=(const ResidentPeak&) = delete;

    /// Ends the sampling (after one last sample) and gives the peak in KiB.
    long stop();

private:
    pid_t pid_;
    std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    long peak_ = -1;
    std::thread sampler_;
};

}  // namespace support
