/*
 * Checks what a command that changes something prints, as a line for people or as a JSON envelope.
 * Each test builds a MutationReport over an in-memory stream, from the quiet, dry-run and JSON
 * flags, and compares the exact text. The envelope carries the target and action, and its members
 * keep the order in which they were added.
 */
#include "qorm/presentation/mutation.hpp"

#include <gtest/gtest.h>

namespace {

using qorm::presentation::Envelope;
using qorm::presentation::MutationReport;
using qorm::presentation::StringStream;

// Shared by the rows of the first test. The expected JSON shows `dry_run` and `ok` placed after
// these members.
const Envelope tag_add = Envelope::about("issue", "A-1", "tag-add").add("tag", "x");

TEST(MutationReport, HumanLinesGiveWayToQuietAndJsonNever) {
    struct Row {
        bool quiet, dry_run, json;
        const char* printed;
    };
    // Quiet silences the human line in both modes, but with JSON on the object is printed even
    // under quiet.
    const Row rows[] = {
        {false, true, false, "DRY-RUN: would tag A-1\n"},
        {true, true, false, ""},
        {false, false, false, "Tagged A-1.\n"},
        {true, false, false, ""},
        {true, true, true,
         "{\n  \"issue\": \"A-1\",\n  \"action\": \"tag-add\",\n  \"tag\": \"x\",\n  \"dry_run\": true,\n  \"ok\": true\n}\n"},
        {true, false, true,
         "{\n  \"issue\": \"A-1\",\n  \"action\": \"tag-add\",\n  \"tag\": \"x\",\n  \"dry_run\": false,\n  \"ok\": true\n}\n"},
    };
    for (const Row& row : rows) {
        StringStream out;
        const MutationReport report(out, row.quiet, row.dry_run, row.json);
        // Chooses the call by mode: `would` for a dry run, which puts `DRY-RUN: ` before the line,
        // and `done` for a real change.
        if (report.dry_run()) {
            report.would("would tag A-1", tag_add);
        } else {
            report.done("Tagged A-1.", tag_add);
        }
        EXPECT_EQ(out.text(), row.printed) << row.quiet << row.dry_run << row.json;
    }
}

TEST(MutationReport, LinesWithoutAnEnvelopeAndOtherShapes) {
    StringStream out;
    const MutationReport report(out, false, true, true);
    // Commands without a dry-run envelope keep their line under --json.
    report.would("would send DELETE /x\npayload: {}");
    // Prints the object as given: no `dry_run` or `ok` is added, although this report is a dry
    // run.
    report.json(Envelope("vcs-delete").object());
    EXPECT_EQ(out.text(), "DRY-RUN: would send DELETE /x\npayload: {}\n{\n  \"action\": \"vcs-delete\"\n}\n");

    base::json::Raw after = base::json::Raw::object();
    after["aborted"] = true;
    // Both flags come out as false, and the members of `after` follow them at the end.
    const auto closed = Envelope::about("issue", "A-1", "work-delete").close(false, false, after);
    EXPECT_EQ(closed.dump(), R"({"issue":"A-1","action":"work-delete","dry_run":false,"ok":false,"aborted":true})");
}

TEST(MutationReport, WouldSendShowsTheRequestOrItsEnvelope) {
    const Envelope about = Envelope::about("project", "ABC", "vcs-update");
    base::json::Raw payload = base::json::Raw::object();
    payload["path"] = "o/r";
    payload["enabled"] = false;
    struct Row {
        bool quiet, json;
        base::json::Raw payload;
        const char* printed;
    };
    // An empty object still prints `payload: {}`, while a null payload drops that line. The JSON
    // envelope keeps the member and writes null. Quiet without JSON prints nothing.
    const Row rows[] = {
        {false, false, payload, "DRY-RUN: would send POST /p\npayload: {\"path\":\"o/r\",\"enabled\":false}\n"},
        {false, false, base::json::Raw::object(), "DRY-RUN: would send POST /p\npayload: {}\n"},
        {false, false, nullptr, "DRY-RUN: would send POST /p\n"},
        {true, false, payload, ""},
        {true, true, nullptr,
         "{\n  \"project\": \"ABC\",\n  \"action\": \"vcs-update\",\n  \"dry_run\": true,\n"
         "  \"endpoint\": \"POST /p\",\n  \"payload\": null\n}\n"},
    };
    for (const Row& row : rows) {
        StringStream out;
        // The report is a dry run in each row; `about` is reused, so the endpoint and payload of
        // one row must not remain in it for the next.
        MutationReport(out, row.quiet, true, row.json).would_send("POST /p", row.payload, about);
        EXPECT_EQ(out.text(), row.printed) << row.quiet << row.json << row.payload.dump();
    }
}

}  // namespace
