/*
 * Manages the named configurations kept as files in one folder, and the pointer file that names
 * the default one. resolve picks a name from the explicit argument, the environment or the
 * pointer, and instance_path turns a name into a path for loading, saving or removing. Since names
 * become part of file names, validate_instance_name is the gate that the path-building methods go
 * through. Writing relies on ensure_app_dir and write_secure from the configuration code, while
 * reading the pointer shares fields::read with it.
 */
#include "lundra/instances.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/yaml.hpp"
#include "lundra/config.hpp"
#include "lundra/fields.hpp"
#include "sys/files.hpp"

namespace lundra::instances {
namespace {

// Instance "work" is stored as config-work.yml. The pointer file, config.yml, lacks the dash, so
// list does not mistake it for an instance.
constexpr std::string_view prefix = "config-";
constexpr std::string_view suffix = ".yml";

// Does no checking of its own; both callers validate the name first.
std::string file_name(std::string_view name) { return fmt::format("{}{}{}", prefix, name, suffix); }

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The UTF-8 sequence that starts at `at`, for naming one character in a message.
std::string character_at(std::string_view text, std::size_t at) {
    // The lead byte gives the length of the sequence: 0xC3 is below 0xE0, so two bytes are taken.
    // The length is cut to what is left of the text, and the lossy conversion copes with a broken
    // sequence.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return base::text::from_utf8_lossy(text.substr(at, std::min(length, text.size() - at)));
}

std::string read_text(const std::filesystem::path& path) {
    std::string text = sys::files::read_file(path);
    if (!base::text::is_valid_utf8(text)) throw base::Error("the file is not valid UTF-8 text");
    return text;
}

}  // namespace

// With a single known key the callback needs no test of which key it was given. A missing key
// leaves the name empty, which read_default_pointer treats as no default.
DefaultPointer DefaultPointer::parse(std::string_view text) {
    static constexpr std::array<std::string_view, 1> known = {"default"};
    DefaultPointer pointer;
    fields::read(text, known, [&pointer](std::string_view, std::string& value) { pointer.default_name = std::move(value); });
    return pointer;
}

std::string DefaultPointer::to_yaml() const {
    auto root = base::yaml::Node::mapping();
    root.add("default", default_name);
    return base::yaml::write_document(root);
}

Instances Instances::on_disk(const sys::Env& env) {
    return Instances(sys::files::config_home(env) / "brankel", env("BRANKEL_INSTANCE"));
}

// Validation comes before the name is joined to the folder, so something like "../x" is refused at
// its first character and cannot lead outside it.
std::filesystem::path Instances::instance_path(std::string_view name) const {
    validate_instance_name(name);
    return folder_ / file_name(name);
}

// A name that breaks the rules cannot have a file, so the answer is false instead of an error.
bool Instances::instance_exists(std::string_view name) const {
    try {
        validate_instance_name(name);
    } catch (const base::Error&) {
        return false;
    }
    return sys::files::exists(folder_ / file_name(name));
}

std::filesystem::path Instances::default_pointer_path() const { return folder_ / "config.yml"; }

// A missing file, a blank one and an empty default all mean that no default is set. A file that
// cannot be read or parsed, or that holds an invalid name, raises instead.
std::optional<std::string> Instances::read_default_pointer() const {
    const std::filesystem::path path = default_pointer_path();
    if (!sys::files::exists(path)) return std::nullopt;
    const std::string text = base::with_context(fmt::format("read {}", path.string()), [&] { return read_text(path); });
    if (base::text::trim(text).empty()) return std::nullopt;
    return base::with_context(fmt::format("parse {}", path.string()), [&]() -> std::optional<std::string> {
        const std::string name(base::text::trim(DefaultPointer::parse(text).default_name));
        if (name.empty()) return std::nullopt;
        // The pointer's text becomes a file name later: hold it to the rules.
        validate_instance_name(name);
        return name;
    });
}

void Instances::write_default_pointer(std::string_view name) const {
    // Done before the folder is created, so a refused name leaves the disk untouched.
    validate_instance_name(name);
    ensure_app_dir(folder_);
    const std::string text = base::with_context("serialize default pointer",
                                                [&] { return DefaultPointer{std::string(name)}.to_yaml(); });
    write_secure(default_pointer_path(), text);
}

std::vector<std::string> Instances::list() const {
    if (!sys::files::exists(folder_)) return {};
    auto listing = base::with_context(fmt::format("read {}", folder_.string()),
                                      [&] { return std::make_unique<sys::files::Directory>(folder_); });
    std::vector<std::string> names;
    while (auto entry = listing->next()) {
        const std::string_view file = *entry;
        if (!base::text::is_valid_utf8(file)) continue;
        // The prefix has 7 characters and the suffix 4, so a file name needs at least 12:
        // "config-.yml" has 11 and is skipped for its empty name, while "config-a.yml" yields "a".
        if (file.size() <= prefix.size() + suffix.size() || !file.starts_with(prefix) || !file.ends_with(suffix)) {
            continue;
        }
        // The middle part is taken as found, without validation, so the list can contain a name
        // such as "Work" that instance_path would refuse.
        names.emplace_back(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
    }
    // The order in which a folder lists its files is not fixed, so sorting keeps the result stable
    // between runs.
    std::stable_sort(names.begin(), names.end());
    return names;
}

void Instances::remove(std::string_view name) const {
    const std::filesystem::path path = instance_path(name);
    if (!sys::files::exists(path)) throw base::Error(fmt::format("instance '{}' does not exist", name));
    base::with_context(fmt::format("remove {}", path.string()), [&] { sys::files::remove_file(path); });
}

std::string Instances::resolve(std::optional<std::string_view> explicit_name) const {
    // Read before the choice is made, so a pointer file that does not parse raises even when an
    // explicit name is given.
    const std::optional<std::string> pointer = read_default_pointer();
    const auto name = resolve_instance_name(
        explicit_name, environment_instance_ ? std::optional<std::string_view>(*environment_instance_) : std::nullopt,
        pointer ? std::optional<std::string_view>(*pointer) : std::nullopt);
    if (!name) throw base::Error("no instance configured. Run `qorm auth login --base-url <url>` to create one.");
    // An explicit or environment name has not been validated at this point; instance_path does
    // that when the name is used.
    return *name;
}

// The first candidate that is not blank wins, in the order of the arguments. An explicit "  " with
// "work" in the environment gives "work", because a blank value counts as not given.
std::optional<std::string> resolve_instance_name(std::optional<std::string_view> explicit_name,
                                                 std::optional<std::string_view> environment_value,
                                                 std::optional<std::string_view> pointer_name) {
    // A value that is not valid UTF-8 is treated as unset, so the choice falls through to the
    // pointer.
    if (environment_value && !base::text::is_valid_utf8(*environment_value)) environment_value.reset();
    for (const auto& candidate : {explicit_name, environment_value, pointer_name}) {
        if (!candidate) continue;
        const std::string_view trimmed = base::text::trim(*candidate);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

void validate_instance_name(std::string_view name) {
    if (name.empty()) throw base::Error("instance name cannot be empty");
    if (name[0] < 'a' || name[0] > 'z') {
        throw base::Error(fmt::format("instance name must start with a lowercase letter: '{}'", name));
    }
    // Starts at 1 because the first character has passed the stricter letter test above. "a-1" is
    // accepted; "1a" and "-a" fail that first test, and "a_b" fails here.
    for (std::size_t at = 1; at < name.size(); ++at) {
        if (!is_name_char(name[at])) {
            throw base::Error(fmt::format(
                "instance name contains invalid character '{}': only lowercase letters, digits, and '-' allowed",
                character_at(name, at)));
        }
    }
}

// Uses the first label of the host as the name: for the host team.example.com the first dot is at
// 4, which gives "team". Each kind of host that offers no such label gets its own message.
std::string derive_instance_from_url(std::string_view url) {
    const base::url::Url parsed = base::with_context(fmt::format("parse URL {}", url), [&] {
        base::url::Url result = base::url::parse_or_throw(url);
        // "localhost:8080" parses with the scheme "localhost"; only URLs with
        // a network origin name a tracker.
        if (result.has_opaque_origin()) {
            throw base::url::ParseError(fmt::format("the URL's origin is opaque (scheme `{}`)", result.scheme));
        }
        return result;
    });
    if (!parsed.host || parsed.host->kind == base::url::HostKind::empty) {
        throw base::Error(fmt::format("URL has no host: {}", url));
    }
    const std::string& host = parsed.host->text;
    // Tested before the search for a dot, which would otherwise cut an IPv4 address down to its
    // first number and treat that as a label.
    if (parsed.host->kind == base::url::HostKind::ipv4 || parsed.host->kind == base::url::HostKind::ipv6) {
        throw base::Error(fmt::format("cannot derive instance name from IP address {}; pass --instance <name>", host));
    }
    const std::size_t dot = host.find('.');
    // No dot means a single label such as localhost, and a dot at 0 would leave an empty name.
    if (dot == std::string::npos || dot == 0) {
        throw base::Error(
            fmt::format("cannot derive instance name from single-label host {}; pass --instance <name>", host));
    }
    const std::string_view label = std::string_view(host).substr(0, dot);
    // Lowercased first, since the name rules accept no capitals. A label can still fail them, for
    // instance by starting with a digit, and the error then quotes it as it stood in the host.
    std::string name = base::text::ascii_lower(label);
    base::with_context(fmt::format("subdomain {} is not a valid instance name", label),
                       [&] { validate_instance_name(name); });
    return name;
}

}  // namespace lundra::instances
