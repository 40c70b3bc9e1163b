#pragma once
// The events of the quarnet::api target, captured as JSON lines for tests.

#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"

namespace support {

class CapturedApiLog {
public:
    CapturedApiLog()
        : sink_(std::make_shared<base::log::CaptureSink>()),
          scope_(base::log::Config{*base::log::Filter::parse("quarnet::api=trace"), base::log::Format::json, false,
                                   sink_, nullptr}) {}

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

}  // namespace support
