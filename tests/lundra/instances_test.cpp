/*
 * Checks the store of named instances: a folder where config-<name>.yml holds one instance and
 * config.yml points at the default. The tests cover listing, the pointer, removal, the choice of
 * the active name, and names derived from URLs. Two levels of name checking run through them:
 * validate_instance_name applies strict rules, while finding, removing and pointing at an instance
 * accept a name that can be one file name component.
 */
#include "lundra/instances.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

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
using lundra::instances::Instances;

using qorm_test::chain_of;

const std::string none_configured = "no instance configured. Run `qorm auth login --base-url <url>` to create one.";

// Takes a string and not a char, since the reported character can span several bytes: for
// "caf\xc3\xa9" the message quotes both bytes of the last letter.
std::string invalid_character(const std::string& character) {
    return "instance name contains invalid character '" + character +
           "': only lowercase letters, digits, and '-' allowed";
}

std::string bad_start(const std::string& name) {
    return "instance name must start with a lowercase letter: '" + name + "'";
}

class Store : public ::testing::Test {
protected:
    qorm_test::TempDir temp;
    qorm_test::ScopedEnv env;
    fs::path folder = temp.path() / "xdg" / "brankel";
    // Built from folder, which is built from temp, so these members must keep their order.
    Instances store{folder};

    void SetUp() override {
        env.set("XDG_CONFIG_HOME", (temp.path() / "xdg").string()).set("BRANKEL_INSTANCE", std::nullopt);
    }

    // The name is used as given, so tests can make files that do not count as instances. The
    // default text is a full instance file; the pointer needs its own text.
    void touch(const std::string& name, const std::string& text = "url: u\ntoken: t\n") {
        qorm_test::write_text(folder / name, text);
    }
};

TEST_F(Store, OnDiskUsesTheConfigurationFolderAndCreatesNothing) {
    EXPECT_EQ(Instances::on_disk(sys::process_env()).folder(), folder);
    // A folder that does not exist lists as empty and is not an error.
    EXPECT_TRUE(Instances::on_disk(sys::process_env()).list().empty());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(store.instance_path("work"), folder / "config-work.yml");
    EXPECT_EQ(store.default_pointer_path(), folder / "config.yml");
}

TEST_F(Store, ListsOnlyInstanceFilesInByteOrder) {
    // Three of these count. config-.yml has an empty name, config.yml is the pointer, Config-x.yml
    // differs in case, two have the wrong ending, and \xff is not valid UTF-8.
    for (const char* name : {"config-work.yml", "config-.yml", "config.yml", "Config-x.yml", "config-a.yaml",
                             "config-b.yml.bak", "config-zeta.yml", "config-Beta.yml", "config-\xff.yml"}) {
        touch(name);
    }
    // Byte order puts capitals first: B is 0x42 and w is 0x77.
    EXPECT_EQ(store.list(), (Chain{"Beta", "work", "zeta"}));
}

TEST_F(Store, ReadsTheDefaultPointer) {
    struct Row {
        const char* text;
        std::optional<std::string> name;
        const char* error;  // below "parse POINTER"
    };
    // Blank text, an empty document, a missing key and a value of spaces all mean that there is no
    // default, and a name that is found gets trimmed. Blank text is fine here, although a
    // configuration file without a document is refused.
    const Row rows[] = {
        {"default: work\n", "work", nullptr},
        {"  \n\n", std::nullopt, nullptr},
        {"default: '   '\n", std::nullopt, nullptr},
        {"other: x\n", std::nullopt, nullptr},
        {"---\n", std::nullopt, nullptr},
        {"default: '  work  '\nother: [1]\n", "work", nullptr},
        {"default: a\ndefault: b\n", std::nullopt, "duplicate field `default`"},
        {"default: {a: b}\n", std::nullopt, "field `default` at line 1 must be a string, found a mapping"},
        // Names are checked where they are used, not where they are read.
        {"default: ../../x\n", "../../x", nullptr},
        {"default: Work\n", "Work", nullptr},
    };
    const std::string pointer = store.default_pointer_path().string();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        touch("config.yml", row.text);
        if (row.error != nullptr) {
            EXPECT_EQ(chain_of([&] { store.read_default_pointer(); }), (Chain{"parse " + pointer, row.error}));
        } else {
            EXPECT_EQ(store.read_default_pointer(), row.name);
        }
    }
    // Bad bytes fail under "read", where the rows above fail under "parse".
    touch("config.yml", "default: \xff\n");
    EXPECT_EQ(chain_of([&] { store.read_default_pointer(); }),
              (Chain{"read " + pointer, "the file is not valid UTF-8 text"}));
    fs::remove(store.default_pointer_path());
    EXPECT_EQ(store.read_default_pointer(), std::nullopt);
}

TEST_F(Store, WritesTheDefaultPointerForFileNameComponentsOnly) {
    // The explicit length keeps the zero byte in the last name. Without it the string would end at
    // "a", which is a valid name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chain_of([&] { store.write_default_pointer(name); }).size(), 1u);
    }
    EXPECT_EQ(chain_of([&] { store.write_default_pointer("../x"); }),
              Chain{"instance name '../x' cannot be used in a file name"});
    // The folder is still absent, so the refused names left nothing on disk.
    EXPECT_FALSE(fs::exists(folder));

    // An existing instance made by hand can become the default.
    store.write_default_pointer("Work");
    EXPECT_EQ(store.read_default_pointer(), "Work");

    store.write_default_pointer("dev-2");
    EXPECT_EQ(qorm_test::read_text(store.default_pointer_path()), "default: dev-2\n");
    EXPECT_EQ(qorm_test::mode_of(store.default_pointer_path()), 0600u);
    // The test never made this folder itself, so its mode is the one the store gave it on the
    // first write.
    EXPECT_EQ(qorm_test::mode_of(folder), 0700u);
    EXPECT_EQ(store.read_default_pointer(), "dev-2");
}

TEST_F(Store, NameRules) {
    // The message depends on where the character stands: W in "Work" is a bad start, while B in
    // "aB" is an invalid character. Digits and '-' are allowed later in a name but not first.
    const std::pair<std::string, std::string> refused[] = {
        {"", "instance name cannot be empty"},
        {"Work", bad_start("Work")},
        {"1abc", bad_start("1abc")},
        {"-a", bad_start("-a")},
        {"a_b", invalid_character("_")},
        {"work.prod", invalid_character(".")},
        {"a/b", invalid_character("/")},
        {"caf\xc3\xa9", invalid_character("\xc3\xa9")},
        {"aB", invalid_character("B")},
    };
    for (const auto& [name, message] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chain_of([&] { lundra::instances::validate_instance_name(name); }), Chain{message});
        EXPECT_FALSE(store.instance_exists(name));
    }
    // A trailing or doubled '-' is accepted, and so is a name of 37 characters.
    for (const char* name : {"a", "dev-2", "a-", "a--b", "x0123456789abcdefghijklmnopqrstuvwxyz"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(chain_of([&] { lundra::instances::validate_instance_name(name); }), Chain{});
    }
}

TEST_F(Store, RemovesExistingInstancesOnly) {
    touch("config-work.yml");
    touch("config.yml", "default: work\n");
    EXPECT_TRUE(store.instance_exists("work"));

    EXPECT_EQ(chain_of([&] { store.remove("dev"); }), Chain{"instance 'dev' does not exist"});
    EXPECT_EQ(chain_of([&] { store.remove("../brankel/config-work"); }),
              Chain{"instance name '../brankel/config-work' cannot be used in a file name"});
    EXPECT_EQ(chain_of([&] { store.remove(".."); }), Chain{"instance name '..' cannot be used in a file name"});
    EXPECT_FALSE(store.instance_exists("../brankel/config-work"));
    // The dot breaks the strict rules but is fine in a file name, so the answer is that the
    // instance does not exist, not that the name is unusable.
    EXPECT_EQ(chain_of([&] { store.remove("a.b"); }), Chain{"instance 'a.b' does not exist"});

    // A temporary file named after a process that has ended, so that process can no longer be
    // writing it. Removing the instance has to take it along, or a copy of the token would stay on
    // disk.
    const std::string leftover = fmt::format(".config-work.yml.qorm-tmp-{}-k3Y9zQ", qorm_test::ended_process_id());
    touch(leftover, "url: u\ntoken: secret\n");
    store.remove("work");
    EXPECT_FALSE(store.instance_exists("work"));
    EXPECT_FALSE(fs::exists(folder / leftover));
    // Removing the default instance leaves the pointer alone, so it can name an instance that is
    // gone.
    EXPECT_EQ(store.read_default_pointer(), "work");

    // Names made by hand outside the rules are still instances.
    touch("config-Work.yml");
    EXPECT_TRUE(store.instance_exists("Work"));
    store.remove("Work");
    EXPECT_FALSE(store.instance_exists("Work"));
}

TEST_F(Store, ResolvesExplicitThenEnvironmentThenPointer) {
    touch("config.yml", "default: work\n");
    EXPECT_EQ(store.resolve(std::nullopt), "work");
    // The variable's value is the store's, given when it is made.
    const Instances dev{folder, "dev"};
    // A blank argument counts as not given, so the store's own value is used; a real one is
    // trimmed and wins.
    EXPECT_EQ(dev.resolve("  "), "dev");
    EXPECT_EQ(dev.resolve(" prod\t"), "prod");
    // A value that is not valid UTF-8 is passed over, and the pointer decides.
    EXPECT_EQ(Instances(folder, "\xff").resolve(std::nullopt), "work");
    env.set("BRANKEL_INSTANCE", "dev");
    EXPECT_EQ(Instances::on_disk(sys::process_env()).resolve(std::nullopt), "dev");

    fs::remove(store.default_pointer_path());
    // All three sources come up empty: a blank argument, a blank value and no pointer file.
    EXPECT_EQ(chain_of([&] { Instances(folder, " ").resolve(""); }), Chain{none_configured});

    // The sequence is never closed, so the pointer cannot be parsed. resolve reports that even
    // though an explicit name is passed, so naming an instance does not hide a broken pointer.
    touch("config.yml", "default: [\n");
    const Chain chain = chain_of([&] { store.resolve("work"); });
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "parse " + store.default_pointer_path().string());
}

TEST_F(Store, DerivesNamesFromUrls) {
    struct Row {
        const char* url;
        Chain result;  // the name, or the error chain
    };
    const Row rows[] = {
        {"https://Team-1.youtrack.example.com/x", {"team-1"}},
        {"https://bücher.example.com", {"xn--bcher-kva"}},
        {"http://localhost:8080", {"cannot derive instance name from single-label host localhost; pass --instance <name>"}},
        {"https://.example.com", {"cannot derive instance name from single-label host .example.com; pass --instance <name>"}},
        {"http://192.168.0.1:8080/", {"cannot derive instance name from IP address 192.168.0.1; pass --instance <name>"}},
        {"http://0x7f.1/", {"cannot derive instance name from IP address 127.0.0.1; pass --instance <name>"}},
        {"http://[::1]:8080/", {"cannot derive instance name from IP address [::1]; pass --instance <name>"}},
        {"https://a_b.example.com", {"subdomain a_b is not a valid instance name", invalid_character("_")}},
        {"https://1team.example.com", {"subdomain 1team is not a valid instance name", bad_start("1team")}},
        {"not a url", {"parse URL not a url", "relative URL without a base"}},
        {"localhost:8080", {"URL has no host: localhost:8080"}},
        {"file:///tmp/x", {"URL has no host: file:///tmp/x"}},
        {"mailto:a@b.example.com", {"URL has no host: mailto:a@b.example.com"}},
        {"foo://team.example.com", {"team"}},
        {"foo://Team.Example.com:99/x", {"team"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // A name and a failure land in the same chain, so one comparison serves both kinds of row.
        Chain got;
        try {
            got = {lundra::instances::derive_instance_from_url(row.url)};
        } catch (const std::exception& error) {
            got = base::error_chain(error);
        }
        EXPECT_EQ(got, row.result);
    }
}

}  // namespace
