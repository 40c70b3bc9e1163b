#include "dorvane/web/same_origin.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

const auto config = dorvane::web::HttpConfig::make("127.0.0.1:0", "sqlite::memory:", "https://front.test", std::nullopt);

bool cross_site(std::string_view name, const std::string& value, std::string_view host = "127.0.0.1:8080") {
    net::server::Headers headers;
    headers.add("Host", host);
    headers.add(name, value);
    return dorvane::web::is_cross_site(config, headers);
}

// Labels of 63 letters, and the last one shorter, `octets` in all.
std::string dns_name(std::size_t octets) {
    // For 253 the loop gives labels of 63, 63, 63 and 61 letters, and three dots make up the rest.
    // A multiple of 64 would end in a dot, with no letters left to follow it.
    std::string name;
    while (name.size() < octets) {
        if (!name.empty()) name += '.';
        // The dot is already in name here, so it counts towards octets.
        name += std::string(std::min<std::size_t>(63, octets - name.size()), 'a');
    }
    return name;
}

TEST(SameOrigin, OriginAndRefererVerdicts) {
    const std::string longest = dns_name(253);
    // One letter over the 63 a DNS label may have, yet 69 octets in all, so the label limit is
    // tested apart from the total.
    const std::string label_64 = std::string(64, 'a') + ".test";
    const std::string local = "127.0.0.1:8080";  // a proxy that does not keep Host
    const struct {
        const char* header;
        std::string value;
        std::string host;  ///< the Host header
        bool cross;
    } rows[] = {
        {"Origin", "https://front.test", local, false},
        {"Origin", " https://front.test\t", local, false},
        {"Origin", "HTTPS://Front.TEST", local, false},
        {"Origin", "https://front.test:443", local, false},
        {"Origin", "https:front.test", local, false},
        {"Origin", "https://front.test.", local, true},
        {"Origin", "http://front.test", local, true},
        {"Origin", "https://front.test:8443", local, true},
        {"Origin", "https://evil.test", local, true},
        {"Origin", "https://front.test.evil.test", local, true},
        {"Origin", "null", local, true},
        {"Origin", "blob:https://front.test/1", local, true},
        // Reached under another name: the Host header's, up to what DNS allows.
        {"Origin", "http://127.0.0.1:8080", local, false},
        {"Origin", "https://" + longest, longest, false},
        {"Origin", "https://" + longest + ":8443", longest + ":8443", false},
        {"Origin", "https://" + longest + ".", longest + ".", false},
        {"Origin", "https://a" + longest, "a" + longest, true},
        {"Origin", "https://" + label_64, label_64, true},
        {"Origin", "https:/\t/user@a" + longest + ":443", "a" + longest, true},
        {"Origin", "https://" + std::string(63, 'a') + ".test", std::string(63, 'a') + ".test", false},
        {"Referer", "https://front.test/account?x=1", local, false},
        {"Referer", "https://front.test", local, false},
        {"Referer", "https://FRONT.test/", local, false},
        {"Referer", "https://front.test.evil.test/", local, true},
        {"Referer", "https://front.test@evil.test/", local, true},
        {"Referer", "https://evil.test/https://front.test/", local, true},
        {"Referer", "https://" + longest + "/a?b#c", longest, false},
        {"Referer", "https://a" + longest + "/a", "a" + longest, true},
        {"Referer", "https://" + label_64 + "/", label_64, true},
        {"Referer", "not a url", local, true},
    };
    for (const auto& row : rows) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the message
        // names the row.
        EXPECT_EQ(cross_site(row.header, row.value, row.host), row.cross) << row.header << ": " << row.value;
    }
}

// Values of many IDNA labels, longer than any DNS name: refused as they
// are written, whatever the labels. (What checking them costs against a
// field of the same size is bench/body-shapes' origins figure.)
TEST(SameOrigin, ManyLabelsPastWhatDnsAllowsAreForeign) {
    const auto labels = [](std::size_t bytes) {
        std::string host;
        while (host.size() < bytes) host += "xn--a.";
        // The result overshoots bytes: 254 takes 43 labels of 6, which is 258, and the ending
        // makes it 265.
        return host + "example";
    };
    for (const std::size_t bytes : {254u, 15u * 1024, 60u * 1024}) {
        // Host and value carry the same name, so comparing them alone would call it same-origin;
        // the refusal has to come from the name itself.
        const std::string host = labels(bytes);
        EXPECT_TRUE(cross_site("Origin", "http://" + host, host)) << bytes;
        EXPECT_TRUE(cross_site("Referer", "http://" + host + "/page", host)) << bytes;
    }
}

}  // namespace
