/*
 * Table test for joining a tracker base address with a link that may be absolute, rooted, relative
 * or empty. The rows pin three behaviours: a path prefix shared by base and link appears once, a
 * base that parses is normalised first, and one that does not is joined as plain text.
 */
#include "quarnet/client/resolve_url.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ResolveYoutrackUrl, JoinsLinksToTheTrackerOnce) {
    struct Row {
        const char* base;
        const char* link;
        const char* expected;
    };
    const Row rows[] = {
        {"https://yt.example.com/tracker", "/tracker/api/files/7", "https://yt.example.com/tracker/api/files/7"},
        {"https://yt.example.com/tracker", "/api/files/7", "https://yt.example.com/tracker/api/files/7"},
        {"https://yt.example.com/tracker", "api/files/7", "https://yt.example.com/tracker/api/files/7"},
        {"https://yt.example.com/tracker", "/tracker", "https://yt.example.com/tracker"},
        {"https://yt.example.com/tracker", "", "https://yt.example.com/tracker/"},
        {"https://yt.example.com/tracker", "/trackers/a", "https://yt.example.com/tracker/trackers/a"},
        {"https://yt.example.com/tracker/", "/api/f?sign=x&updated=1", "https://yt.example.com/tracker/api/f?sign=x&updated=1"},
        {"https://yt.example.com/tracker", "HTTPS://other.example.org/x", "https://yt.example.com/tracker/HTTPS://other.example.org/x"},
        {"https://yt.example.com/tracker", "//other.example.org/x", "https://yt.example.com/tracker//other.example.org/x"},
        {"https://yt.example.com/tracker", "http://other.example.org/f", "http://other.example.org/f"},
        {"https://yt.example.com/tracker", "https://other.example.org/f", "https://other.example.org/f"},
        {"https://yt.example.com", "", "https://yt.example.com/"},
        {"https://yt.example.com", "api/files/7", "https://yt.example.com/api/files/7"},
        {"https://YT.Example.com//", "/api", "https://yt.example.com/api"},
        {"https://user:pw@yt.example.com:8443/t/?q=1#f", "/api", "https://yt.example.com:8443/t/api"},
        {"https://yt.example.com:443/t", "/api", "https://yt.example.com/t/api"},
        {"http://[::1]:8080", "/api", "http://[::1]:8080/api"},
        {"not a url", "/x", "not a url/x"},
        {"", "x", "/x"},
        // An opaque origin ("null") is no place to send a request to.
        {"localhost:8080", "/api/files/1", "localhost:8080/api/files/1"},
        {"mailto:someone@example.com", "api", "mailto:someone@example.com/api"},
    };
    for (const Row& row : rows) {
        // The std::string wrapper is needed because two const char pointers cannot be added.
        SCOPED_TRACE(std::string(row.base) + " + " + row.link);
        EXPECT_EQ(quarnet::client::resolve_youtrack_url(row.base, row.link), row.expected);
    }
}

}  // namespace
