#pragma once
// Log events captured as JSON lines for tests.

#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace support {

class CapturedLog {
public:
    /// The events that `filter` ("target=level,...") lets through, while this lives.
    explicit CapturedLog(std::string_view filter)
        : sink_(std::make_shared<base::log::CaptureSink>()),
          scope_(base::log::Config{*base::log::Filter::parse(filter), base::log::Format::json, false, sink_, nullptr}) {}

    /// Each event as {"level": ..., "fields": {"message": ..., ...}}.
    std::vector<nlohmann::json> events() const {
        std::vector<nlohmann::json> out;
        for (const auto& record : sink_->records()) {
            out.push_back(nlohmann::json::parse(record));
        }
        return out;
    }

private:
    std::shared_ptr<base::log::CaptureSink> sink_;
    base::log::ScopedLogger scope_;
};

/// The events of the quarnet::api target.
class CapturedApiLog : public CapturedLog {
public:
    CapturedApiLog() : CapturedLog("quarnet::api=trace") {}
};

}  // namespace support
