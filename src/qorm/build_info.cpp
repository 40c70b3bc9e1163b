/*
 * Takes the version, URL, train and asset name from QORM_ macros that the build sets, and the
 * commit and time from the linked stamp's arrays, whose storage lasts for the whole program.
 */
#include "qorm/build_info.hpp"

#include <fmt/format.h>

#include "qorm/build_settings.hpp"
#include "qorm/build_stamp.hpp"

namespace qorm::build_info {

std::string_view package_version() { return QORM_PACKAGE_VERSION; }

std::string_view commit() { return stamp::commit; }

std::string_view build_time() { return stamp::time; }

std::string version_banner() { return fmt::format("{} ({}, built {})", package_version(), commit(), build_time()); }

std::string_view default_update_url() { return QORM_UPDATE_URL; }

std::string_view default_train() { return QORM_DEFAULT_TRAIN; }

std::string_view asset_name() { return QORM_ASSET_NAME; }

}  // namespace qorm::build_info
