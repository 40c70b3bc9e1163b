/*
 * Pins down how a configuration is written as YAML, read back and found on disk. The tests run in
 * a temporary folder, with the environment variables that steer the lookup pointed into it, and
 * reach files either by explicit path or through an instance name, which maps to config-<name>.yml
 * in the application folder. Failures are compared as chains of messages, outermost first, so the
 * nesting of causes is checked as well as the wording.
 */
#include "lundra/config.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/error_chain.hpp"
#include "support/scoped_env.hpp"
#include "sys/env.hpp"

namespace {

namespace fs = std::filesystem;
using Chain = std::vector<std::string>;

using qorm_test::chain_of;

const std::string not_found = "config file not found at {}, please run 'qorm auth login --base-url <url>'";

// Swaps the two characters of the {} placeholder for the path. The text has to contain the
// placeholder: without it find returns npos and replace throws std::out_of_range.
std::string not_found_at(const fs::path& path) {
    std::string text = not_found;
    return text.replace(text.find("{}"), 2, path.string());
}

class ConfigFiles : public ::testing::Test {
protected:
    qorm_test::TempDir temp;
    qorm_test::ScopedEnv env;
    // Built from temp, so it must stay declared after it. The fixture does not create this folder,
    // which lets a test see whether a call did.
    fs::path folder = temp.path() / "xdg" / "brankel";

    // Sends both folder lookups into the temporary folder and unsets BRANKEL_INSTANCE, so that
    // neither the user's own files nor a variable from the calling shell can change a result.
    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (temp.path() / "xdg").string())
            .set("HOME", (temp.path() / "home").string())
            .set("BRANKEL_INSTANCE", std::nullopt);
    }

    // Writes the text as it stands, without going through save(), so that tests can feed the
    // reader malformed files.
    fs::path file(const std::string& name, const std::string& text) {
        const fs::path path = temp.path() / name;
        qorm_test::write_text(path, text);
        return path;
    }
};

lundra::Config make(std::string url, std::string token, std::string sprint = "", std::string board = "") {
    return lundra::Config{std::move(url), base::Secret(std::move(token)), std::move(sprint), std::move(board)};
}

TEST_F(ConfigFiles, SavesUrlAndTokenAsTwoOwnerOnlyLines) {
    // The parent folder does not exist yet, so save has to create it, and its mode is checked
    // along with the file's.
    const fs::path path = temp.path() / "new" / "config.yml";
    make("https://a", "t").save(path);
    // An empty sprint and board leave no lines in the file, and loading turns the absent fields
    // back into empty strings.
    EXPECT_EQ(qorm_test::read_text(path), "url: https://a\ntoken: t\n");
    EXPECT_EQ(qorm_test::mode_of(path), 0600u);
    EXPECT_EQ(qorm_test::mode_of(path.parent_path()), 0700u);

    const auto loaded = lundra::Config::load(path);
    EXPECT_EQ(loaded.url, "https://a");
    EXPECT_EQ(loaded.token.expose(), "t");
    EXPECT_EQ(loaded.default_sprint, "");
    EXPECT_EQ(loaded.board_name, "");
}

TEST_F(ConfigFiles, SaveThenLoadGivesTheSameValues) {
    // Most of these are awkward as bare YAML: 8080 could pass for a number and ~ for a null, "
    // padded " would lose its spaces and #x would be a comment. Each must come back unchanged in
    // all four fields.
    for (const std::string value : {"8080", "true", "null", "~", "", " padded ", "two\nlines", "a: b", "#x", "ü"}) {
        SCOPED_TRACE(value);
        // The path is the same on every pass, so from the second one on save also has to replace
        // an existing file.
        const fs::path path = temp.path() / "round.yml";
        make(value, value, value, value).save(path);
        const auto loaded = lundra::Config::load(path);
        EXPECT_EQ(loaded.url, value);
        EXPECT_EQ(loaded.token.expose(), value);
        EXPECT_EQ(loaded.default_sprint, value);
        EXPECT_EQ(loaded.board_name, value);
    }
    make("https://a", "t", "Sprint 3", "Main").save(temp.path() / "full.yml");
    EXPECT_EQ(qorm_test::read_text(temp.path() / "full.yml"),
              "url: https://a\ntoken: t\ndefault_sprint: Sprint 3\nboard_name: Main\n");
}

TEST_F(ConfigFiles, ReadingRules) {
    struct Row {
        const char* text;
        Chain error;  // below "parse PATH"; empty when the file reads
        const char* url = "";
        const char* token = "";
        const char* sprint = "";
    };
    // Bare scalars are taken as text: null, ~ and 8080 load as those very characters, while a key
    // with nothing after it loads as an empty string. Unknown keys are ignored whatever they hold,
    // yet a repeated key is refused even when it is unknown.
    const Row rows[] = {
        {"extra: [1, 2]\ntoken: t\nurl: u\nboard_name: b\n", {}, "u", "t"},
        {"url: null\ntoken: ~\ndefault_sprint: 8080\n", {}, "null", "~", "8080"},
        {"url: u\ntoken:\n", {}, "u", ""},
        {"url: 'u'\ntoken: \"  \"\n", {}, "u", "  "},
        {"---\n", {}},
        {"url: &x shared\ntoken: *x\n", {}, "shared", "shared"},
        {"url: a\nurl: b\n", {"duplicate field `url`"}},
        {"other: 1\nother: 2\n", {"duplicate field `other`"}},
        {"url: [a]\n", {"field `url` at line 1 must be a string, found a sequence"}},
        {"just text\n", {"expected a mapping of settings at line 1 column 1, found a scalar"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const fs::path path = file("read.yml", row.text);
        if (!row.error.empty()) {
            Chain expected = {"parse " + path.string()};
            expected.insert(expected.end(), row.error.begin(), row.error.end());
            EXPECT_EQ(chain_of([&] { lundra::Config::load(path); }), expected);
            continue;
        }
        const auto config = lundra::Config::load(path);
        EXPECT_EQ(config.url, row.url);
        EXPECT_EQ(config.token.expose(), row.token);
        EXPECT_EQ(config.default_sprint, row.sprint);
    }
}

TEST_F(ConfigFiles, RefusesTextsWithoutExactlyOneDocument) {
    // The first two texts hold no document and the third holds two. A lone "---" is different: it
    // counts as one empty document and loads, as ReadingRules shows.
    for (const char* text : {"", "# nothing here\n", "url: a\n---\nurl: b\n"}) {
        SCOPED_TRACE(text);
        const fs::path path = file("docs.yml", text);
        const Chain chain = chain_of([&] { lundra::Config::load(path); });
        // The cause must be there, but its wording is left open; only the outer line is compared.
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0], "parse " + path.string());
    }
}

TEST_F(ConfigFiles, UnreadableFilesPointAtLogin) {
    const fs::path missing = temp.path() / "missing.yml";
    EXPECT_EQ(chain_of([&] { lundra::Config::load(missing); }),
              (Chain{not_found_at(missing), "No such file or directory"}));

    // The bytes 0xff and 0xfe cannot occur in UTF-8. The file exists and is regular, yet it gets
    // the same login hint as a missing one, with the real reason as the cause.
    const fs::path binary = file("binary.yml", "url: \xff\xfe\n");
    EXPECT_EQ(chain_of([&] { lundra::Config::load(binary); }),
              (Chain{not_found_at(binary), "the file is not valid UTF-8 text"}));

    // Only regular files of a sane size are read: a FIFO would hang and a
    // device could be endless.
    const fs::path fifo = temp.path() / "fifo.yml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(chain_of([&] { lundra::Config::load(fifo); }), (Chain{not_found_at(fifo), "not a regular file"}));
    EXPECT_EQ(chain_of([&] { lundra::Config::load("/dev/zero"); }),
              (Chain{not_found_at("/dev/zero"), "not a regular file"}));
    // Six bytes go on top of the limit: five for "url: " and one for the newline. With the limit
    // of 1048576 that the message names, the file has 1048582 bytes.
    const fs::path huge = file("huge.yml", "url: " + std::string(lundra::max_config_bytes, 'u') + "\n");
    EXPECT_EQ(chain_of([&] { lundra::Config::load(huge); }),
              (Chain{not_found_at(huge), "file is larger than 1048576 bytes"}));

    // A missing file gives an empty configuration and is not created by the call. The binary file
    // still fails, so a damaged file is not taken for an absent one.
    EXPECT_EQ(lundra::Config::load_or_default(missing).url, "");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(chain_of([&] { lundra::Config::load_or_default(binary); }).at(0), not_found_at(binary));
}

TEST_F(ConfigFiles, ClientSettingsNeedUrlAndToken) {
    const std::string message = "url and token must be set; run 'qorm auth login --base-url <url>'";
    EXPECT_EQ(chain_of([] { make("u", "").check_client_settings(); }), Chain{message});
    EXPECT_EQ(chain_of([] { make("", "t").check_client_settings(); }), Chain{message});
    // A single space counts as set, because the check looks for emptiness and does not trim. The
    // empty chain means that nothing was thrown.
    EXPECT_EQ(chain_of([] { make("u", " ").check_client_settings(); }), Chain{});
}

TEST_F(ConfigFiles, SetValueByUserKeys) {
    auto config = make("u", "t", "s", "b");
    config.set_value("url", "https://new");
    config.set_value("token", "secret");
    // The keys here are the user's words, not the field names in the file: "board" sets board_name
    // and "sprint" sets default_sprint.
    config.set_value("board", "Board");
    config.set_value("sprint", "");
    EXPECT_EQ(config.url, "https://new");
    EXPECT_EQ(config.token.expose(), "secret");
    EXPECT_EQ(config.board_name, "Board");
    EXPECT_EQ(config.default_sprint, "");
    // Keys are case-sensitive, and a refused key leaves the stored values as they were.
    EXPECT_EQ(chain_of([&] { config.set_value("Token", "x"); }),
              Chain{"unknown config key: Token (valid: url, token, sprint, board)"});
    EXPECT_EQ(config.token.expose(), "secret");
    // Setting sprint to an empty string removed its line from the YAML.
    EXPECT_EQ(config.to_yaml(), "url: https://new\ntoken: secret\nboard_name: Board\n");
}

TEST_F(ConfigFiles, LoadActivePrefersTheExplicitFile) {
    make("https://work", "t").save(folder / "config-work.yml");
    qorm_test::write_text(folder / "config.yml", "default: work\n");

    const fs::path missing = temp.path() / "nowhere.yml";
    // The explicit path wins outright: instance 'work' is passed as well and does exist, but a
    // missing explicit file is an error and not a reason to fall back.
    EXPECT_EQ(chain_of([&] { lundra::Config::load_active(missing, "work", sys::process_env()); }).at(0), not_found_at(missing));

    const fs::path explicit_file = temp.path() / "mine.yml";
    make("https://mine", "m").save(explicit_file);
    const auto active = lundra::Config::load_active(explicit_file, "work", sys::process_env());
    EXPECT_EQ(active.config.url, "https://mine");
    // The source records where the settings came from. Its label is the path for an explicit file,
    // and "instance 'work'" for a named one.
    EXPECT_EQ(active.source.label(), explicit_file.string());
}

TEST_F(ConfigFiles, LoadActiveResolvesTheInstance) {
    make("https://work", "t1").save(folder / "config-work.yml");
    make("https://dev", "t2").save(folder / "config-dev.yml");
    qorm_test::write_text(folder / "config.yml", "default: work\n");

    // With no path, no name and no variable, the default pointer in config.yml decides.
    auto active = lundra::Config::load_active(std::nullopt, std::nullopt, sys::process_env());
    EXPECT_EQ(active.config.url, "https://work");
    EXPECT_EQ(active.source.label(), "instance 'work'");

    // The variable now outranks the pointer, and a name passed in outranks the variable once its
    // surrounding spaces are trimmed. The tokens t2 and t1 tell which file was read.
    env.set("BRANKEL_INSTANCE", "dev");
    EXPECT_EQ(lundra::Config::load_active(std::nullopt, std::nullopt, sys::process_env()).config.token.expose(), "t2");
    EXPECT_EQ(lundra::Config::load_active(std::nullopt, " work ", sys::process_env()).config.token.expose(), "t1");

    // Loading by instance adds one outer line to the chain that load gives for a missing file.
    const fs::path gone = folder / "config-gone.yml";
    EXPECT_EQ(chain_of([&] { lundra::Config::load_active(std::nullopt, "gone", sys::process_env()); }),
              (Chain{"load instance 'gone' from " + gone.string(), not_found_at(gone), "No such file or directory"}));
}

TEST_F(ConfigFiles, LoadActiveTakesAnyNameThatIsOneFileNameComponent) {
    // A name reaches the file system only as one component of a file name.
    qorm_test::write_text(temp.path() / "xdg" / "config-x.yml", "url: outside\ntoken: t\n");
    // The refusal stands alone, without the "load instance" line that a missing file gets. The
    // variable's value goes through the same check as the argument.
    EXPECT_EQ(chain_of([] { lundra::Config::load_active(std::nullopt, "../x", sys::process_env()); }),
              Chain{"instance name '../x' cannot be used in a file name"});
    env.set("BRANKEL_INSTANCE", "a/../../x");
    EXPECT_EQ(chain_of([] { lundra::Config::load_active(std::nullopt, std::nullopt, sys::process_env()); }),
              Chain{"instance name 'a/../../x' cannot be used in a file name"});
    // Left set, the variable would outrank the pointer in the last lookup below, which passes no
    // name.
    env.set("BRANKEL_INSTANCE", std::nullopt);

    // Names outside the creation rules still name the files made by hand.
    const fs::path upper = folder / "config-Work.yml";
    EXPECT_EQ(chain_of([] { lundra::Config::load_active(std::nullopt, "Work", sys::process_env()); }),
              (Chain{"load instance 'Work' from " + upper.string(), not_found_at(upper), "No such file or directory"}));
    make("https://upper", "t").save(upper);
    qorm_test::write_text(folder / "config.yml", "default: Work\n");
    const auto active = lundra::Config::load_active(std::nullopt, std::nullopt, sys::process_env());
    EXPECT_EQ(active.config.url, "https://upper");
    EXPECT_EQ(active.source.label(), "instance 'Work'");
}

TEST_F(ConfigFiles, LoadActiveWithoutAnyInstanceOrHome) {
    EXPECT_EQ(chain_of([] { lundra::Config::load_active(std::nullopt, std::nullopt, sys::process_env()); }),
              Chain{"no instance configured. Run `qorm auth login --base-url <url>` to create one."});
    EXPECT_FALSE(fs::exists(folder));

    // An empty XDG_CONFIG_HOME counts as unset, so the lookup turns to HOME and fails because that
    // is gone too.
    env.set("XDG_CONFIG_HOME", "").set("HOME", std::nullopt);
    EXPECT_EQ(chain_of([] { lundra::Config::load_active(std::nullopt, "work", sys::process_env()); }), Chain{"HOME not set"});
}

TEST_F(ConfigFiles, SaveToWritesBackWhereTheConfigurationCameFrom) {
    const auto config = make("https://a", "t");
    // The source picks the target: an instance is written to the folder found through the
    // environment, a file to its own path.
    config.save_to(lundra::ConfigSource::instance("work"), sys::process_env());
    EXPECT_EQ(qorm_test::read_text(folder / "config-work.yml"), "url: https://a\ntoken: t\n");

    const fs::path explicit_file = temp.path() / "explicit.yml";
    config.save_to(lundra::ConfigSource::file(explicit_file), sys::process_env());
    EXPECT_EQ(qorm_test::read_text(explicit_file), "url: https://a\ntoken: t\n");

    EXPECT_EQ(chain_of([&] { config.save_to(lundra::ConfigSource::instance("../../evil"), sys::process_env()); }),
              Chain{"instance name '../../evil' cannot be used in a file name"});
    EXPECT_FALSE(fs::exists(temp.path() / "config-../../evil.yml"));
}

TEST_F(ConfigFiles, WriteSecureNamesWhatFailed) {
    // A regular file stands where a folder is needed, so nothing can be created below it.
    const fs::path blocker = file("blocker", "x");
    EXPECT_EQ(chain_of([&] { lundra::write_secure(blocker / "sub" / "f.yml", "x"); }),
              (Chain{"create " + (blocker / "sub").string(), "Not a directory"}));

    // The target is a folder with something in it, so a file can neither be opened there for
    // writing nor renamed over it. The wording of the cause is left open.
    fs::create_directories(temp.path() / "dir.yml" / "inside");
    const Chain chain = chain_of([&] { lundra::write_secure(temp.path() / "dir.yml", "x"); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "write " + (temp.path() / "dir.yml").string());

    EXPECT_EQ(chain_of([&] { lundra::ensure_app_dir(blocker / "app"); }),
              (Chain{"create " + (blocker / "app").string(), "Not a directory"}));
    lundra::ensure_app_dir(temp.path() / "app" / "nested");
    EXPECT_TRUE(fs::is_directory(temp.path() / "app" / "nested"));
}

}  // namespace
