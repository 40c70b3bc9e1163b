#include "sys/timezone.hpp"

#include <ctime>

namespace sys::timezone {

std::optional<int> local_offset(std::chrono::system_clock::time_point when) {
    // localtime_r need not read TZ again; tzset makes a changed TZ count.
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        return std::nullopt;
    }
    return static_cast<int>(local.tm_gmtoff);
}

}  // namespace sys::timezone
