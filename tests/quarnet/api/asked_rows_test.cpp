#include "quarnet/api/asked_rows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/error.hpp"

namespace {

using quarnet::api::AskedFields;

struct Case {
    std::string path;
    std::string a;
    std::string b;
    bool alike;
};

TEST(AskedFields, PagesCompareOnWhatTheReadAskedAndNothingElse) {
    const std::string fields = "/api/issues/A-1/timeTracking/workItems?fields=date,author(login),duration(minutes)";
    const Case cases[] = {
        // Members nobody asked for, at any depth, and $type, do not count.
        {fields, R"([{"date":1,"author":{"login":"a"}}])",
         R"([{"date":1,"author":{"login":"a","$type":"User","name":"x"},"$type":"WorkItem","noise":[1,{"d":2}]}])",
         true},
        // Nor does how the text is written.
        {fields, R"([{"date":1,"author":{"login":"a\u00e9"}}])", "[ {\"date\" : 1,\n \"author\":{\"login\":\"a\xc3\xa9\"}} ]",
         true},
        // What was asked does, nested selections included, and so does the order rows come in.
        {fields, R"([{"date":1}])", R"([{"date":2}])", false},
        {fields, R"([{"date":1,"author":{"login":"a"}}])", R"([{"date":1,"author":{"login":"b"}}])", false},
        {fields, R"([{"date":1,"duration":{"minutes":5}}])", R"([{"date":1,"duration":{"minutes":6}}])", false},
        {fields, R"([{"date":1},{"date":2}])", R"([{"date":2},{"date":1}])", false},
        {fields, R"([{"date":1}])", R"([{"date":1},{"date":1}])", false},
        {fields, R"([{"date":null}])", R"([{}])", false},
        // A string is no number, and a key's value is told from the next key.
        {fields, R"([{"date":"1"}])", R"([{"date":1}])", false},
        // A member asked without a selection counts by its value, or as an object, not by its members.
        {"/api/articles?fields=id,visibility", R"([{"id":"1","visibility":{"$type":"A","x":1}}])",
         R"([{"id":"1","visibility":{"$type":"B"}}])", true},
        {"/api/articles?fields=id,visibility", R"([{"id":"1","visibility":{}}])", R"([{"id":"1","visibility":"o"}])",
         false},
        {"/api/articles?fields=id,tags", R"([{"id":"1","tags":[1,2]}])", R"([{"id":"1","tags":[1,3]}])", false},
        // $type asked counts; a percent-encoded selection reads as written out.
        {"/api/admin/projects/1/customFields?fields=$type,field(name)", R"([{"$type":"A","field":{"name":"F"}}])",
         R"([{"$type":"B","field":{"name":"F"}}])", false},
        {"/api/admin/projects/1/customFields?fields=%24type,field%28name%29", R"([{"$type":"A","field":{"name":"F","x":1}}])",
         R"([{"$type":"A","field":{"name":"F"}}])", true},
        // Without a selection every member counts.
        {"/api/things", R"([{"n":1,"x":{"y":1}}])", R"([{"n":1,"x":{"y":2}}])", false},
        {"/api/things", R"([{"n":1,"x":{"y":1}}])", R"([{"n":1, "x":{"y":1}}])", true},
    };
    for (const Case& c : cases) {
        const auto asked = AskedFields::of_path(c.path);
        EXPECT_EQ(asked.digest_rows(c.a) == asked.digest_rows(c.b), c.alike) << c.path << "\n" << c.a << "\n" << c.b;
    }
}

TEST(AskedFields, AReplyThatIsNotJsonFails) {
    for (const char* text : {"[{\"n\":", "[{\"n\":1", "[{\"n\":\"x}]", "[{\"n\":1}]]", "[{\"n\" 1}]", "",
                             "[{\"x\":[}]"}) {
        EXPECT_THROW(AskedFields::of_path("/api/things?fields=n").digest_rows(text), base::Error) << text;
    }
}

// However deep a reply nests, asked or not, the digest's own stack stays small.
TEST(AskedFields, DeepNestingIsReadWithoutADeepStack) {
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const std::string rows = R"([{"n":1,"x":)" + deep + "}]";
    EXPECT_EQ(AskedFields::of_path("/api/things?fields=n").digest_rows(rows),
              AskedFields::of_path("/api/things?fields=n").digest_rows(R"([{"n":1}])"));
    const auto everything = AskedFields::of_path("/api/things");
    EXPECT_NE(everything.digest_rows(rows), everything.digest_rows(R"([{"n":1,"x":[]}])"));
}

}  // namespace
