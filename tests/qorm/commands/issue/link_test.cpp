/*
 * Covers how a link type typed by the user becomes a verb, and how link and unlink send that verb
 * to the tracker as a command. The types are fetched page by page first, the text is matched
 * against their verbs and names, and the result goes into one POST that names the source issue and
 * carries the target in its query. Resolution is tested directly on a parsed list, the rest
 * through the router, where dry-run performs the reads but not the POST.
 */
#include "qorm/commands/issue/link.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "qorm/commands/issue/issue_fixture.hpp"

namespace {

using qorm::cli::IssueCommands;
using qorm::cli::IssueLinkArgs;
using qorm::commands::issue::link::resolve_link_verb;
using qorm_test::IssueFixture;
using quarnet::models::IssueLinkType;
using support::Match;
using support::Reply;

// The entries are built to collide: the first type's name equals the outward verb of the third,
// two types share "relates to", and the last has no usable verb.
constexpr const char* kTypes =
    R"([{"name":"depends on","sourceToTarget":"other","directed":true},)"
    R"({"name":"Relates","sourceToTarget":"relates to","targetToSource":"relates to"},)"
    R"({"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for","directed":true},)"
    R"({"name":"Subtask","sourceToTarget":"Parent for","targetToSource":"subtask of","directed":true},)"
    R"({"name":"Also relates","sourceToTarget":"relates to","targetToSource":""},)"
    R"({"name":"Ärger","sourceToTarget":""}])";

// Folds a result or an exception message into one string, so successes and failures fit the same
// table.
std::string outcome(std::string_view text, const std::vector<IssueLinkType>& types) {
    try {
        return resolve_link_verb(text, types);
    } catch (const std::exception& error) {
        return fmt::format("error: {}", error.what());
    }
}

TEST(IssueLink, VerbResolution) {
    const auto types = base::json::read_text<std::vector<IssueLinkType>>(kTypes);
    // Input is trimmed and matched without regard to ASCII case. Verbs are tried before names, so
    // "depends on" yields Depend's verb and not "other", the verb of the type with that name. Ä
    // and ä do not match each other, which is why "ÄRGER" finds "Ärger" but "ärger" does not. The
    // list of available verbs holds the non-empty outward ones, sorted by byte and without
    // duplicates, and errors quote the text untrimmed.
    const std::pair<const char*, const char*> rows[] = {
        {"relates", "relates to"},               // a name, by its outward verb
        {"IS REQUIRED FOR", "is required for"},  // an inward verb, as the tracker spells it
        {"  depends on ", "depends on"},         // a verb beats an earlier type's name
        {"parent FOR", "Parent for"},
        {"ÄRGER", "ärger"},  // a name without verbs, lower-cased
        {"ärger", "error: link type 'ärger' not found; available: Parent for, depends on, other, relates to"},
        {" blocks ", "error: link type ' blocks ' not found; available: Parent for, depends on, other, relates to"},
        {" \t", "error: link type must not be empty"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(outcome(text, types), expected) << text;
    EXPECT_EQ(outcome("x", {}), "error: link type 'x' not found; available: (none)");
}

TEST(IssueLink, LinkAndUnlinkSendOneCommandToTheSource) {
    const struct {
        bool unlink;
        const char* query;
        const char* done;
        const char* would;
        const char* action;
    } rows[] = {
        {false, "relates to A-2", "Linked A-1 relates to A-2.\n", "DRY-RUN: would link A-1 with `relates to A-2`.\n", "link"},
        {true, "remove relates to A-2", "Unlinked A-1 relates to A-2.\n",
         "DRY-RUN: would unlink A-1 with `remove relates to A-2`.\n", "unlink"},
    };
    for (const auto& row : rows) {
        // Link and Unlink take the same arguments, so one lambda builds either and both rows run
        // the same checks.
        const auto command = [&](IssueLinkArgs args) {
            return row.unlink ? IssueCommands{IssueCommands::Unlink{std::move(args)}}
                              : IssueCommands{IssueCommands::Link{std::move(args)}};
        };
        IssueFixture f;
        f.h.tracker.on("GET", "/api/issueLinkTypes", Reply::json(200, kTypes), Match::path);
        f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
        // No link type is given, so this also pins the default, which resolves to "relates to".
        f.issue(command({.issue_id = "A-1", .target_id = "A-2"}));
        EXPECT_EQ(f.h.out.text(), row.done);
        // The first request must be the read of the types, since the command text cannot be built
        // without the verb.
        EXPECT_EQ(f.h.tracker.journal().at(0).target,
                  "/api/issueLinkTypes?fields=name,localizedName,sourceToTarget,targetToSource,directed&$top=100&$skip=0");
        ASSERT_EQ(f.changes(), std::vector<std::string>{"POST /api/commands"});
        // Only the source is listed under issues; the target appears solely inside the query.
        EXPECT_EQ(f.h.tracker.requests("POST", "/api/commands").at(0).body,
                  fmt::format(R"({{"query":"{}","issues":[{{"idReadable":"A-1"}}]}})", row.query));

        // Dry-run still fetches the types to resolve the verb.
        f.h.tracker.clear_journal();
        f.h.out.clear();
        f.h.mode(false, true);
        f.issue(command({.issue_id = "A-1", .target_id = "A-2"}));
        EXPECT_EQ(f.h.out.text(), row.would);
        f.h.out.clear();
        f.h.mode(true, true);
        // With the first mode flag set, the plain dry-run prints nothing, so the output compared
        // below comes from the JSON run alone.
        f.issue(command({.issue_id = "A-1", .target_id = "A-2"}));
        // JSON reports the link type as typed, spaces included, next to the resolved verb.
        f.issue(command({.issue_id = "A-1", .link_type = " Relates ", .target_id = "A-2", .json = true}));
        EXPECT_EQ(f.h.out.text(), fmt::format("{{\n  \"issue\": \"A-1\",\n  \"action\": \"{}\",\n  \"link_type\": \" Relates \",\n"
                                              "  \"verb\": \"relates to\",\n  \"command\": \"{}\",\n  \"target\": \"A-2\",\n"
                                              "  \"dry_run\": true,\n  \"ok\": true\n}}\n",
                                              row.action, row.query));
        EXPECT_TRUE(f.changes().empty());
        // Three runs since the journal was cleared make three reads: a page with fewer than 100
        // types ends the paging without another request.
        EXPECT_EQ(f.h.tracker.requests("GET", "/api/issueLinkTypes").size(), 3u);
    }
}

TEST(IssueLink, TypesAreReadPageByPage) {
    IssueFixture f;
    f.h.tracker.on(
        "GET", "/api/issueLinkTypes",
        [](const support::Recorded& request) {
            // Serves a full page of 100 at offset 0 and an empty one after it. The full page
            // obliges the command to ask again, and the empty one ends the loop.
            if (qorm_test::param(request.target, "$skip").value_or(0) > 0) return Reply::json(200, "[]");
            std::vector<std::string> types;
            for (int n = 0; n < 100; ++n) types.push_back(fmt::format(R"({{"name":"T{}","sourceToTarget":"v{}"}})", n, n));
            return Reply::json(200, fmt::format("[{}]", fmt::join(types, ",")));
        },
        Match::path);
    f.h.tracker.on("POST", "/api/commands", Reply::json(200, "{}"));
    // T99 is the last entry of the first page, so its verb is v99. The second page is requested
    // even though the match is already in hand.
    f.issue({IssueCommands::Link{{.issue_id = "A-1", .link_type = "T99", .target_id = "A-2"}}});
    EXPECT_EQ(f.h.out.text(), "Linked A-1 v99 A-2.\n");
    const auto pages = f.h.tracker.requests("GET", "/api/issueLinkTypes");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(qorm_test::param(pages[1].target, "$skip"), 100u);
}

TEST(IssueLink, FailuresCarryTheirContext) {
    IssueFixture f;
    f.h.tracker.on("GET", "/api/issueLinkTypes", Reply::status(403, "denied"), Match::path);
    // The blank type would be refused as well, but the fetch error comes first because the types
    // are read before the text is checked.
    auto chain = f.issue_fails({IssueCommands::Link{{.issue_id = "A-1", .link_type = " ", .target_id = "A-2"}}});
    ASSERT_FALSE(chain.empty());
    EXPECT_EQ(chain.front(), "fetch /api/issueLinkTypes to resolve link-type verb");

    // Registering the same route again replaces its reply, so the blank type now reaches the
    // resolver and fails there.
    f.h.tracker.on("GET", "/api/issueLinkTypes", Reply::json(200, kTypes), Match::path);
    EXPECT_EQ(f.issue_fails({IssueCommands::Link{{.issue_id = "A-1", .link_type = " ", .target_id = "A-2"}}}),
              std::vector<std::string>{"link type must not be empty"});

    f.h.tracker.on("POST", "/api/commands", Reply::status(400, "no such issue"));
    // The outer message quotes the exact command that was sent, and the inner one gives the
    // tracker's answer.
    EXPECT_EQ(f.issue_fails({IssueCommands::Unlink{{.issue_id = "A-1", .target_id = "A-9"}}}),
              (std::vector<std::string>{"apply `remove relates to A-9` to A-1",
                                        fmt::format("HTTP 400 from {}/api/commands: no such issue", f.h.tracker.base_url())}));
    EXPECT_EQ(f.h.out.text(), "");
}

}  // namespace
