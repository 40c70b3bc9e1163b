/*
 * Loads, edits and saves the settings for one tracker and decides which file a run takes them
 * from. load reads the text and parse fills a Config from it through fields::read; saving goes the
 * other way, through to_yaml and write_secure. load_active returns the settings together with
 * their source, so that save_to can later write to the same place. The token is kept in a
 * base::Secret, and the file text in load and save, as well as the token's YAML node, is wiped by
 * a WipeOnExit guard.
 */
#include "lundra/config.hpp"

#include <array>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/yaml.hpp"
#include "lundra/fields.hpp"
#include "lundra/instances.hpp"
#include "quarnet/client.hpp"
#include "sys/files.hpp"

namespace lundra {
namespace {

// Wipes a buffer that held the token in clear when it goes out of scope.
class WipeOnExit {
public:
    // Keeps a reference, so the guard must be declared after the string it covers; it is then
    // destroyed first, while the string still exists. Text assigned after the guard was made is
    // wiped as well, which load relies on.
    explicit WipeOnExit(std::string& text) : text_(text) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { base::wipe(text_); }

private:
    std::string& text_;
};

}  // namespace

std::string ConfigSource::label() const {
    if (const auto* file = std::get_if<File>(&where)) return file->path.string();
    return fmt::format("instance '{}'", std::get<Instance>(where).name);
}

// Fields missing from the text stay empty and are not an error here; check_client_settings is
// where an empty url or token is refused. The file's keys differ from those of set_value:
// default_sprint here is sprint there.
Config Config::parse(std::string_view text) {
    static constexpr std::array<std::string_view, 4> known = {"url", "token", "default_sprint", "board_name"};
    Config config;
    fields::read(text, known, [&config](std::string_view key, std::string& value) {
        if (key == "url") {
            config.url = std::move(value);
        } else if (key == "token") {
            config.token = base::Secret(std::move(value));
        } else if (key == "default_sprint") {
            config.default_sprint = std::move(value);
        } else {
            // fields::read passes on only the keys listed in `known`, so what remains here is
            // board_name. A key added to that list needs its own branch, or its value would land
            // in this field.
            config.board_name = std::move(value);
        }
    });
    return config;
}

Config Config::load(const std::filesystem::path& path) {
    const std::string not_found =
        fmt::format("config file not found at {}, please run 'qorm auth login --base-url <url>'", path.string());
    std::string text;
    // Set up before the read, so the text is also wiped when the UTF-8 check or the parser throws.
    WipeOnExit wipe_text(text);
    try {
        text = sys::files::read_file(path);
        if (!base::text::is_valid_utf8(text)) throw base::Error("the file is not valid UTF-8 text");
    } catch (...) {
        // Every failure to read, invalid UTF-8 included, gets this context. Parsing stays outside
        // the try block so that a syntax error is not reported as a missing file.
        base::rethrow_with_context(not_found);
    }
    return base::with_context(fmt::format("parse {}", path.string()), [&] { return parse(text); });
}

// Only a missing file gives the empty configuration; one that exists but cannot be read or parsed
// still raises.
Config Config::load_or_default(const std::filesystem::path& path) {
    if (!sys::files::exists(path)) return Config{};
    return load(path);
}

ActiveConfig Config::load_active(const std::optional<std::filesystem::path>& config_path,
                                 std::optional<std::string_view> instance, const sys::Env& env) {
    // An explicit path wins outright: the instance store is not consulted, even if an instance
    // name was given too.
    if (config_path) {
        return ActiveConfig{load(*config_path), ConfigSource::file(*config_path)};
    }
    const auto store = instances::Instances::on_disk(env);
    std::string name = store.resolve(instance);
    const std::filesystem::path path = store.instance_path(name);
    Config config = base::with_context(fmt::format("load instance '{}' from {}", name, path.string()),
                                       [&] { return load(path); });
    return ActiveConfig{std::move(config), ConfigSource::instance(std::move(name))};
}

std::string Config::to_yaml() const {
    auto root = base::yaml::Node::mapping();
    root.add("url", url);
    root.add("token", std::string(token.expose()));
    if (!default_sprint.empty()) root.add("default_sprint", default_sprint);
    if (!board_name.empty()) root.add("board_name", board_name);
    // Index 1 is the token because url is added before it; changing the order of the first two
    // adds would wipe the wrong text. The guard comes after the last add, since a growing list of
    // entries could move the string it refers to.
    WipeOnExit wipe_token(root.entries[1].value.text);
    return base::yaml::write_document(root);
}

void Config::save(const std::filesystem::path& path) const {
    std::string text = base::with_context("serialize config", [this] { return to_yaml(); });
    WipeOnExit wipe_text(text);
    write_secure(path, text);
}

void Config::save_to(const ConfigSource& source, const sys::Env& env) const {
    if (const auto* file = std::get_if<ConfigSource::File>(&source.where)) {
        save(file->path);
        return;
    }
    // The source holds only the instance's name, so its path is worked out again from `env`, and
    // the name is validated on the way.
    save(instances::Instances::on_disk(env).instance_path(std::get<ConfigSource::Instance>(source.where).name));
}

void Config::set_value(std::string_view key, std::string value) {
    if (key == "url") {
        url = std::move(value);
    } else if (key == "token") {
        token = base::Secret(std::move(value));
    } else if (key == "sprint") {
        default_sprint = std::move(value);
    } else if (key == "board") {
        board_name = std::move(value);
    } else {
        // The value may be a token given under a mistyped key, so it is wiped before the error
        // leaves. The message names the key but not the value.
        base::wipe(value);
        throw base::Error(fmt::format("unknown config key: {} (valid: url, token, sprint, board)", key));
    }
}

void Config::check_client_settings() const {
    if (url.empty() || token.empty()) {
        throw base::Error("url and token must be set; run 'qorm auth login --base-url <url>'");
    }
}

quarnet::client::Client Config::client(boost::asio::any_io_executor io) const {
    check_client_settings();
    return quarnet::client::Client::create(std::move(io), url, token.clone());
}

// The token is copied through its own clone(). The values must follow the order of the fields in
// Config: the last two are both strings, so swapping them would still compile.
Config Config::clone() const {
    return Config{url, token.clone(), default_sprint, board_name};
}

void write_secure(const std::filesystem::path& path, std::string_view bytes) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name such as "settings.yml" has an empty parent path, and then there is no
    // folder to create.
    if (!parent.empty()) {
        base::with_context(fmt::format("create {}", parent.string()),
                           [&] { sys::files::create_private_dirs(parent); });
    }
    base::with_context(fmt::format("write {}", path.string()),
                       [&] { sys::files::write_private_file(path, bytes); });
}

void ensure_app_dir(const std::filesystem::path& dir) {
    base::with_context(fmt::format("create {}", dir.string()), [&] { sys::files::create_private_dirs(dir); });
}

}  // namespace lundra
