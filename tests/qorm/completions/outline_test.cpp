// What the scripts are written from: the tree flattened with the forms that
// reach each option at each command.

#include "qorm/completions/outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_support.hpp"

namespace {

using namespace qorm_test::completions;
using qorm::completions::Node;
using qorm::completions::Option;

// Returns a pointer into the node's own list, valid only while the node lives and its options are
// unchanged, or null when no option has that long name. Null is the expected result for hidden
// arguments.
const Option* find(const Node& node, const std::string& long_name) {
    for (const Option& o : node.options) {
        if (o.long_name == long_name) {
            return &o;
        }
    }
    return nullptr;
}

TEST(CompletionOutline, KeepsWhatTheParserAcceptsVisibly) {
    grammar::Command root("tool", "A tool");
    root.version = "1.0";
    // The global quiet and the query of search both claim the letter q on purpose, to set up the
    // conflict checked further down.
    root.arg(grammar::flag("quiet", "Quiet").with_short('q').make_global());
    root.arg(grammar::flag("secret", "Hidden").make_hidden().make_global());
    grammar::Command search("search", "Search");
    search.arg(grammar::option("query", "Query").with_short('q'));
    // The third field of a value marks it hidden. "old" therefore disappears, and three declared
    // values become two in the outline.
    search.arg(grammar::option("order", "Order")
                   .with_values({{"asc", "Rising", false}, {"old", "", true}, {"desc", "", false}}));
    search.arg(grammar::option("out", "Out", grammar::ValueType::Path));
    search.arg(grammar::flag("on", "").make_hidden());
    root.subcommand(std::move(search.with_alias("find")));

    // The name passed here replaces the command's own name "tool" as the first part of paths and
    // keys.
    const auto nodes = qorm::completions::outline(root, "my-tool");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].path, (std::vector<std::string>{"my-tool"}));
    // Children are indexes into the returned vector, where the root is entry 0.
    EXPECT_EQ(nodes[0].children, (std::vector<std::size_t>{1}));
    // The key is the path joined with the given separator, so {"my-tool", "search"} gives
    // "my-tool__search".
    EXPECT_EQ(nodes[1].key("__"), "my-tool__search");
    // The words that select a command are its name first, then its aliases.
    EXPECT_EQ(nodes[1].words(), (std::vector<std::string>{"search", "find"}));

    // The root has -V/--version and -h/--help; hidden arguments are nowhere.
    ASSERT_NE(find(nodes[0], "version"), nullptr);
    EXPECT_EQ(find(nodes[0], "version")->short_name, 'V');
    EXPECT_EQ(find(nodes[1], "version"), nullptr);
    EXPECT_EQ(find(nodes[0], "help")->help, "Print help");
    EXPECT_EQ(find(nodes[0], "secret"), nullptr);
    EXPECT_EQ(find(nodes[1], "secret"), nullptr);
    EXPECT_EQ(find(nodes[1], "on"), nullptr);

    // The command's own -q takes the letter from the inherited global.
    EXPECT_EQ(find(nodes[0], "quiet")->short_name, 'q');
    // A short name of 0 means there is none. The global stays reachable below search by its long
    // form --quiet.
    EXPECT_EQ(find(nodes[1], "quiet")->short_name, 0);
    EXPECT_EQ(find(nodes[1], "query")->short_name, 'q');

    const Option* order = find(nodes[1], "order");
    ASSERT_NE(order, nullptr);
    EXPECT_TRUE(order->takes_value);
    // The hint follows the declaration: a fixed set of values gives Choice, a Path value type
    // gives Path.
    EXPECT_EQ(order->hint, qorm::completions::ValueHint::Choice);
    ASSERT_EQ(order->values.size(), 2u);
    EXPECT_EQ(order->values[0].text, "asc");
    EXPECT_EQ(order->values[0].help, "Rising");
    EXPECT_EQ(order->values[1].text, "desc");
    EXPECT_EQ(find(nodes[1], "out")->hint, qorm::completions::ValueHint::Path);
}

TEST(CompletionsCommand, WritesTheScriptOfTheWholeQormTree) {
    const auto tree = qorm_tree();
    for (Shell shell : {Shell::Bash, Shell::Elvish, Shell::Fish, Shell::Powershell, Shell::Zsh}) {
        const std::string script = qorm_script(shell);
        // Both ways to the script must agree exactly, for each of the five shells.
        EXPECT_EQ(script, qorm::completions::script(shell, tree, "qorm")) << grammar::shell_name(shell);
        EXPECT_NE(script.find("set-estimation"), std::string::npos) << grammar::shell_name(shell);
    }
}

}  // namespace
