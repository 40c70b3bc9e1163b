/*
 * Checks the URL parser against the behaviour of the WHATWG URL class found in browsers and Node.
 * A fixed table gives expected results that hold without Node, and a last test feeds the same
 * inputs and a longer list to a real Node and compares property by property. Smaller tests in
 * between cover default ports, the length check on a host as written, and the reasons given by the
 * throwing form.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using base::url::HostKind;

// One input with what its parsed form must give. When href is null, the test stops after checking
// that parsing fails and the other columns are not read.
struct Row {
    const char* input;
    const char* href;  // nullptr: the input must not parse
    // "null" here is the text that an opaque origin is written as, not a missing value.
    const char* origin;
    // Is empty also for URLs without a host, such as mailto:a@b.
    HostKind kind;
    const char* pathname;
};

// Expected values as Node's URL class gives them.
const Row rows[] = {
    {"https://EXAMPLE.com:443/a/../b/./c", "https://example.com/b/c", "https://example.com", HostKind::domain, "/b/c"},
    {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1", HostKind::ipv4, "/"},
    {"http://0300.0250.0.1/", "http://192.168.0.1/", "http://192.168.0.1", HostKind::ipv4, "/"},
    {"http://3232235521/", "http://192.168.0.1/", "http://192.168.0.1", HostKind::ipv4, "/"},
    {"http://0x/", "http://0.0.0.0/", "http://0.0.0.0", HostKind::ipv4, "/"},
    {"http://1.2.3.4.5/", nullptr, nullptr, HostKind::empty, nullptr},
    {"http://4294967296/", nullptr, nullptr, HostKind::empty, nullptr},
    {"http://foo.09/", nullptr, nullptr, HostKind::empty, nullptr},
    {"http://[::1]:80/", "http://[::1]/", "http://[::1]", HostKind::ipv6, "/"},
    {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/", "http://[1::2:0:0:3:0]", HostKind::ipv6, "/"},
    {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "http://[::ffff:102:304]", HostKind::ipv6, "/"},
    {"http://[1::2::3]/", nullptr, nullptr, HostKind::empty, nullptr},
    {"http://bücher.de/", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de", HostKind::domain, "/"},
    {"http://faß.de", "http://xn--fa-hia.de/", "http://xn--fa-hia.de", HostKind::domain, "/"},
    {"http://ＡＢ.com/", "http://ab.com/", "http://ab.com", HostKind::domain, "/"},
    {"http://%41.com", "http://a.com/", "http://a.com", HostKind::domain, "/"},
    {"http://xn--a.com/", nullptr, nullptr, HostKind::empty, nullptr},
    {"http://a b/", nullptr, nullptr, HostKind::empty, nullptr},
    {"localhost:8080", "localhost:8080", "null", HostKind::empty, "8080"},
    {"mailto:a@b", "mailto:a@b", "null", HostKind::empty, "a@b"},
    {"file:///C:/../..", "file:///C:/", "null", HostKind::empty, "/C:/"},
    {"foo://Team.x/a", "foo://Team.x/a", "null", HostKind::opaque, "/a"},
    {"http://user:p@ss@h/", "http://user:p%40ss@h/", "http://h", HostKind::domain, "/"},
    {"http://a:99999/", nullptr, nullptr, HostKind::empty, nullptr},
    {"https://a:8443/tracker//", "https://a:8443/tracker//", "https://a:8443", HostKind::domain, "/tracker//"},
    {"ftp://a:21/", "ftp://a/", "ftp://a", HostKind::domain, "/"},
    {"blob:https://a.com/x", "blob:https://a.com/x", "https://a.com", HostKind::empty, "https://a.com/x"},
    {"HTTP://A/?q=a b'#f g`", "http://a/?q=a%20b%27#f%20g%60", "http://a", HostKind::domain, "/"},
    {"  http://a/\t\nb  ", "http://a/b", "http://a", HostKind::domain, "/b"},
    {"non-spec:/..//p", "non-spec:/.//p", "null", HostKind::empty, "//p"},
    {"//a/b", nullptr, nullptr, HostKind::empty, nullptr},
};

TEST(Url, ParsesLikeBrowsers) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const auto url = base::url::parse(row.input);
        if (row.href == nullptr) {
            // The message is evaluated only when the expectation fails, which is when url does
            // hold a value to dereference.
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->href(), row.href);
        EXPECT_EQ(url->origin(), row.origin);
        EXPECT_EQ(url->pathname(), row.pathname);
        // Treats a missing host and a host of kind empty alike, so the table cannot tell the two
        // apart.
        EXPECT_EQ(url->host ? url->host->kind : HostKind::empty, row.kind);
    }
}

// Ports are compared as numbers, so 0443 is the default for https and is dropped too, while 443 on
// http is kept.
TEST(Url, KeepsOnlyPortsOtherThanTheDefault) {
    EXPECT_EQ(base::url::parse("https://a:443/")->port, std::nullopt);
    EXPECT_EQ(base::url::parse("https://a:0443/")->port, std::nullopt);
    EXPECT_EQ(base::url::parse("http://a:443/")->port, 443);
    // Without slashes, "localhost" is read as the scheme and 8080 as the path, which leaves no
    // host.
    EXPECT_FALSE(base::url::parse("localhost:8080")->host.has_value());
}

// A label may have 63 characters and the whole host 253, not counting a final dot. Text without a
// host passes, as there is nothing to measure. Backslashes count as slashes after http:, so the
// row with 64 letters between them is a host with one label too long.
TEST(Url, AWrittenHostFitsDnsByItsLength) {
    const std::string label63(63, 'a');
    // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253, so one more
    // letter passes the limit while each label is still short enough.
    const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::pair<std::string, bool> cases[] = {
        {"https://example.com", true},
        {"https://" + host253, true},
        {"https://" + host253 + ".", true},
        {"https://" + host253 + "c", false},
        {"https://" + label63 + ".example", true},
        {"https://" + label63 + "a.example", false},
        // User info, a port and a path are not the host.
        {"https://" + std::string(300, 'u') + "@example.com:8443/" + std::string(300, 'p'), true},
        {"https://example.com:" + std::string(300, '1'), false},
        {"http:\\\\" + std::string(64, 'a') + "\\x", false},
        {"no host at all", true},
    };
    // The message shows just the first 40 characters, as some inputs run to hundreds.
    for (const auto& [url, fits] : cases) EXPECT_EQ(base::url::written_host_fits_dns(url), fits) << url.substr(0, 40);
}

// Each reason is compared as exact text, so rewording a message in the parser means changing this
// table as well.
TEST(Url, ParseErrorsSayWhy) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "relative URL without a base"},
        {"/tracker", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://a:b@/", "empty host"},
        {"http://a:x/", "invalid port number"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://a<b/", "invalid domain character"},
        {"http://xn--a.com/", "invalid international domain name"},
    };
    for (const auto& [input, reason] : cases) {
        SCOPED_TRACE(input);
        try {
            base::url::parse_or_throw(input);
            // Reached only if parsing did not throw; without it, a wrongly accepted input would
            // pass unnoticed.
            ADD_FAILURE() << "parsed";
        } catch (const base::url::ParseError& error) {
            EXPECT_STREQ(error.what(), reason);
        }
    }
}

// The same inputs and more, checked against the URL class of the Node
// found on PATH, when there is one.
const char* const cross_checked[] = {
    "http://a_b.c", "http://-a.com", "http://a%2Fb/", "localhost:8080/x", "file://localhost/x", "file://host/C|/x",
    "sc://x/?'", "ws://x/?'", "http://@a/", "http://:@a/", "http://a:0080/", "http:\\\\a\\b", "http:a", "wss://a:443",
    "foo://[::1]/", "https:///a", "/x", "1http://a", "http://a.b./", "http://a..b/", "http://example.com:/",
    "http://[::]/", "http://[0:0:0:0:1:0:0:0]/", "http://1.0x/", "http://09/", "http://a/%2e%2E/b/%2e/c", ".", ":",
    "a:", "http://a:b:c@d/", "http://a\u200Db.com/", "http://a/é?é#é", "sc://ü.x/ü?ü#ü",
    "sc://a b/", "sc://%zz/", "sc:/a/../../b", "sc:a/../b", "http://a/b?c#d#e", "https://a/tracker?x=1#y",
    "http://user@a:8080/p", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[::1.2.3]/",
    "http://0..0x300/", "http://256.0.0.1/", "http://0xffffffff/", "http://00000000000000000001/",
    "https://EXAMPLE.com./", "http://a/ x ", "https://x/a%2fb", "file:C|/x/../..", "javascript:alert(1)",
    "data:text/plain,a b", "HTTPS://a.b:443", "http://a/\x7F", "http://[::1]x/", "https://a:/b",
};

// Gives a parsed URL's parts under the property names of the JavaScript URL class. The names must
// match the fields array in the script below, as they come back as keys of its output.
std::string getter(const base::url::Url& url, const std::string& name) {
    if (name == "href") return url.href();
    if (name == "origin") return url.origin();
    // The scheme is stored without its colon, which the JavaScript property includes.
    if (name == "protocol") return url.scheme + ":";
    if (name == "username") return url.username;
    if (name == "password") return url.password;
    if (name == "host") return url.host_and_port();
    if (name == "hostname") return url.host ? url.host->text : "";
    if (name == "port") return url.port ? std::to_string(*url.port) : "";
    if (name == "pathname") return url.pathname();
    // An empty query reads the same as none, as in JavaScript, though href can still show the bare
    // question mark. The hash below follows the same rule.
    if (name == "search") return url.query && !url.query->empty() ? "?" + *url.query : "";
    if (name == "hash") return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
    return "?";
}

// Writes the inputs to a file, lets Node parse them with a small script and reads back an array
// with one entry per input: an object of properties, or null where the URL constructor threw.
TEST(Url, AgreesWithNode) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";

    nlohmann::json inputs = nlohmann::json::array();
    for (const Row& row : rows) inputs.push_back(row.input);
    for (const char* input : cross_checked) inputs.push_back(input);

    // The process id keeps test runs at the same time from sharing a folder.
    const auto folder = std::filesystem::temp_directory_path() / ("url_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before Node opens it. Passing the inputs in a file also spares quoting their odd characters
    // for the shell.
    std::ofstream(folder / "inputs.json") << inputs.dump();
    std::ofstream(folder / "check.js") << R"(
const fields = ["href", "origin", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"];
const inputs = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
console.log(JSON.stringify(inputs.map((input) => {
  try {
    const url = new URL(input);
    return Object.fromEntries(fields.map((f) => [f, url[f]]));
  } catch (e) {
    return null;
  }
})));
)";
    const std::string command = "node " + (folder / "check.js").string() + " " + (folder / "inputs.json").string();
    // The deleter is pclose, since a stream from popen must not be closed with fclose.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, got);
    // The output has been read to its end by now, and the script prints only after reading its
    // input, so the files are no longer needed.
    std::filesystem::remove_all(folder);

    const auto expected = nlohmann::json::parse(output);
    // Entries are matched to inputs by position, so the sizes must agree before the loop indexes
    // both.
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string input = inputs[i];
        SCOPED_TRACE(input);
        const auto url = base::url::parse(input);
        // Node refused this input, so the parser must refuse it too.
        if (expected[i].is_null()) {
            EXPECT_FALSE(url.has_value()) << url->href();
            continue;
        }
        ASSERT_TRUE(url.has_value());
        // Goes by the keys that Node returned, so a property added to the script is compared here
        // without further change once getter knows it.
        for (const auto& [name, value] : expected[i].items()) {
            EXPECT_EQ(getter(*url, name), value.get<std::string>()) << name;
        }
    }
}

}  // namespace
