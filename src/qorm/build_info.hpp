#pragma once
// What the build fixes about the program.

#include <string>
#include <string_view>

namespace qorm::build_info {

/// The package version, a semantic version ("0.1.0").
std::string_view package_version();

/// The first 12 hexadecimal digits of the commit the build was made from;
/// "no-git-checkout" when the sources were not a git checkout.
std::string_view commit();

/// When the build was made, in UTC: YYYY-MM-DDTHH:MM:SSZ.
std::string_view build_time();

/// The text that `qorm --version` prints after "qorm ":
/// "0.1.0 (0123456789ab, built 2026-07-18T13:42:04Z)".
std::string version_banner();

/// The package registry base that `qorm version` asks when no --url is given.
std::string_view default_update_url();

/// The release train the build follows when no --train is given.
std::string_view default_train();

/// The executable's file name inside each published package version.
std::string_view asset_name();

}  // namespace qorm::build_info
