/*
 * Checks the article calls (list, get, create, update) by comparing the exact targets and JSON
 * bodies that a fake tracker records. Replies are registered under the full expected target, and
 * the journal then shows how many requests were sent. Where input is refused, the test reads the
 * error message and checks that no request went out, or for an unknown project that no POST did.
 * Creating an article takes two steps: a project lookup by short name, then a POST carrying the id
 * that was found.
 */
#include "quarnet/api/articles.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "quarnet/api/error.hpp"
#include "invalid_message.hpp"
#include "support/tracker_session.hpp"

namespace {

using quarnet::api::ApiError;

constexpr const char* kList =
    "/api/articles?fields=id,idReadable,summary,updated,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name)";
constexpr const char* kFull =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// The lookup that create_article makes to turn a short name into a project id. The tests answer it
// with one row, fewer than the 100 asked for.
constexpr const char* kArticleProjectsPage =
    "/api/admin/projects?fields=id,shortName,name,description,archived,leader(id,login,fullName,email,banned)"
    "&$top=100&$skip=0";
constexpr const char* kArticle = R"({"id":"226-1","idReadable":"DOC-A-1","summary":"S","content":"C"})";

using quarnet_test::invalid_message;

struct ListCase {
    std::optional<std::string> project;
    std::optional<std::string> query;
    std::string suffix;  // after the selection, before the page parameters
};

TEST(ListArticles, QueryTextAndPaging) {
    // With a project, a blank query is dropped, but other text is kept untrimmed: " x" follows the
    // joining space, hence %20%20x. An empty project is still a project and gives project: {}.
    // Without a project, the query is left out when absent or empty, yet two spaces are sent as
    // they are.
    const ListCase cases[] = {
        {"DOC", std::nullopt, "&query=project%3A%20%7BDOC%7D"},
        {"DOC", "   ", "&query=project%3A%20%7BDOC%7D"},
        {"DOC", "tag: x", "&query=project%3A%20%7BDOC%7D%20tag%3A%20x"},
        {"DOC", " x", "&query=project%3A%20%7BDOC%7D%20%20x"},
        {"", "q", "&query=project%3A%20%7B%7D%20q"},
        {std::nullopt, "  ", "&query=%20%20"},
        {std::nullopt, "", ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        const auto first = fmt::format("{}{}&$top=100&$skip=0", kList, c.suffix);
        s.tracker.on("GET", first, support::Reply::json(200, std::string("[") + kArticle + "]"));
        const auto articles = s.run(quarnet::api::list_articles(s.client(), c.project, c.query, std::nullopt));
        ASSERT_EQ(articles.size(), 1u) << c.suffix;
        EXPECT_EQ(articles[0].id_readable, "DOC-A-1");
        ASSERT_EQ(s.tracker.journal().size(), 1u);
        EXPECT_EQ(s.tracker.journal()[0].target, first);
    }
}

TEST(ListArticles, WithATopOneRequestAndNoSkip) {
    support::TrackerSession s;
    // A given top goes straight into $top and replaces the paging, so no $skip is added and the
    // empty reply ends the read.
    const auto target = fmt::format("{}&query=project%3A%20%7BDOC%7D&$top=5", kList);
    s.tracker.on("GET", target, support::Reply::json(200, "[]"));
    EXPECT_TRUE(s.run(quarnet::api::list_articles(s.client(), "DOC", std::nullopt, 5u)).empty());
    ASSERT_EQ(s.tracker.journal().size(), 1u);
    EXPECT_EQ(s.tracker.journal()[0].target, target);
}

TEST(ListArticles, ExactlyOneHundredCostTwoPages) {
    std::string rows;
    for (int i = 0; i < 100; ++i) {
        rows += fmt::format(R"({}{{"id":"a{}"}})", i == 0 ? "" : ",", i);
    }
    // A page of exactly 100 rows does not show whether more follow, so the read goes on until a
    // short page, here the empty one at skip 100.
    support::TrackerSession s;
    s.tracker.on("GET", fmt::format("{}&$top=100&$skip=0", kList), support::Reply::json(200, "[" + rows + "]"));
    s.tracker.on("GET", fmt::format("{}&$top=100&$skip=100", kList), support::Reply::json(200, "[]"));
    EXPECT_EQ(s.run(quarnet::api::list_articles(s.client(), std::nullopt, std::nullopt, std::nullopt)).size(), 100u);
    EXPECT_EQ(s.tracker.journal().size(), 2u);
}

TEST(ListArticles, AProjectNameWithABraceIsRefused) {
    support::TrackerSession s;
    // The name is placed between braces in the query, so a closing brace inside it would end the
    // project term early and let "or {X" act as query text. The call must refuse before any
    // request and name the project in its message.
    const auto message =
        invalid_message([&] { s.run(quarnet::api::list_articles(s.client(), "DOC} or {X", "q", std::nullopt)); });
    EXPECT_NE(message.find("DOC} or {X"), std::string::npos) << message;
    EXPECT_TRUE(s.tracker.journal().empty());
}

TEST(GetArticle, EncodedIdAndFullSelection) {
    support::TrackerSession s;
    const auto target = fmt::format("/api/articles/DOC%20A-1?fields={}", kFull);
    s.tracker.on("GET", target, support::Reply::json(200, kArticle));
    EXPECT_EQ(s.run(quarnet::api::get_article(s.client(), "DOC A-1")).content, "C");
    EXPECT_EQ(s.tracker.journal().at(0).target, target);
}

TEST(CreateArticle, ChecksComeFirstAndInOrder) {
    struct Case {
        std::string project;
        std::string summary;
        std::string message;
    };
    // Both values are blank in the first case, which shows that the project is checked before the
    // summary. A tab counts as blank.
    const Case cases[] = {
        {"  ", " ", "project short name is required"},
        {"DOC", "\t", "article summary is required"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        EXPECT_EQ(invalid_message([&] {
                      s.run(quarnet::api::create_article(s.client(), c.project, c.summary, "", std::nullopt));
                  }),
                  c.message);
        EXPECT_TRUE(s.tracker.journal().empty());
    }

    // " ABC" is not blank, so it passes the first check, but it is compared untrimmed with the
    // short name ABC and does not match. The lookup request has gone out by then, so only the
    // absence of a POST is checked.
    support::TrackerSession s;
    s.tracker.on("GET", kArticleProjectsPage, support::Reply::json(200, R"([{"id":"0-1","shortName":"ABC"}])"));
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::create_article(s.client(), " ABC", "S", "", std::nullopt)); }),
              "project ' ABC' not found");
    EXPECT_TRUE(s.tracker.requests("POST", "/api/articles").empty());
}

TEST(CreateArticle, BodyKeysInOrder) {
    struct Case {
        std::optional<std::string> parent;
        std::string content;
        std::string body;
    };
    // The summary keeps its outer spaces and an empty content is still sent. An empty parent
    // counts as none, so parentArticle appears just in the last case. Bodies are compared as text,
    // which makes key order part of the check.
    const Case cases[] = {
        {std::nullopt, "", R"({"project":{"id":"0-1"},"summary":" S ","content":""})"},
        {"", "x\n", R"({"project":{"id":"0-1"},"summary":" S ","content":"x\n"})"},
        {"DOC-A-9", "c", R"({"project":{"id":"0-1"},"summary":" S ","content":"c","parentArticle":{"id":"DOC-A-9"}})"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        s.tracker.on("GET", kArticleProjectsPage, support::Reply::json(200, R"([{"id":"0-1","shortName":"DOC"}])"));
        const auto target = fmt::format("/api/articles?fields={}", kFull);
        s.tracker.on("POST", target, support::Reply::json(200, kArticle));
        EXPECT_EQ(s.run(quarnet::api::create_article(s.client(), "DOC", " S ", c.content, c.parent)).id, "226-1");
        // The journal also holds the project lookup, so the POST is picked out by method and path.
        const auto posts = s.tracker.requests("POST", "/api/articles");
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_EQ(posts[0].target, target);
        EXPECT_EQ(posts[0].body, c.body);
    }
}

TEST(UpdateArticle, SendsWhatIsGiven) {
    struct Case {
        std::optional<std::string> summary;
        std::optional<std::string> content;
        std::string body;
    };
    // An absent value leaves its key out, while an empty string is sent and so sets the field to
    // empty.
    const Case cases[] = {
        {std::nullopt, "new", R"({"content":"new"})"},
        {"", std::nullopt, R"({"summary":""})"},
        {"S", "C", R"({"summary":"S","content":"C"})"},
    };
    for (const auto& c : cases) {
        support::TrackerSession s;
        // The slash in the id must become %2F, or "a/b" would be read as two path segments.
        const auto target = fmt::format("/api/articles/a%2Fb?fields={}", kFull);
        s.tracker.on("POST", target, support::Reply::json(200, kArticle));
        s.run(quarnet::api::update_article(s.client(), "a/b", c.summary, c.content));
        ASSERT_EQ(s.tracker.journal().size(), 1u);
        EXPECT_EQ(s.tracker.journal()[0].target, target);
        EXPECT_EQ(s.tracker.journal()[0].body, c.body);
    }

    support::TrackerSession s;
    // With neither field given there is nothing to put in the body, so the call is refused before
    // a request.
    EXPECT_EQ(invalid_message([&] { s.run(quarnet::api::update_article(s.client(), "a", std::nullopt, std::nullopt)); }),
              "nothing to update: pass at least one of summary, content");
    EXPECT_TRUE(s.tracker.journal().empty());
}

}  // namespace
