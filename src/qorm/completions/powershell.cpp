// PowerShell: a native argument completer; lookup functions hold the tree
// and compare with case, as the parser does.

#include <fmt/format.h>

#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace {

// A single-quoted string: a quote is doubled, and PowerShell counts the
// typographic single quotes (U+2018 to U+201B) as quotes too.
std::string quote(std::string_view text) {
    // Text is scanned as UTF-8 bytes, so `it's` becomes `'it''s'`. Nothing else needs escaping,
    // because a single-quoted PowerShell string expands neither `$` nor the backtick.
    std::string out = "'";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {
            out += "''";
            continue;
        }
        // U+2018 to U+201B are the bytes E2 80 98 to E2 80 9B in UTF-8. The casts matter because
        // char may be signed, and then a plain comparison with 0xE2 would never match. The length
        // test comes before the reads, so a sequence cut off at the end of the text is copied byte
        // by byte.
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
            static_cast<unsigned char>(text[i + 2]) <= 0x9B) {
            // The whole three-byte mark is written twice, since doubling single bytes would
            // produce broken UTF-8. Adding 2 here and 1 in the loop header steps past it.
            const std::string_view mark = text.substr(i, 3);
            out += mark;
            out += mark;
            i += 2;
            continue;
        }
        out += c;
    }
    out += '\'';
    return out;
}

// A length above 2 means that something follows `@(`. This works for empty items as well, because
// each is written as `''`: the items `a` and an empty string give `@('a', '')`.
std::string array(const std::vector<std::string>& items) {
    std::string out = "@(";
    for (const std::string& item : items) {
        if (out.size() > 2) {
            out += ", ";
        }
        out += quote(item);
    }
    return out + ")";
}

// Text and help, flattened into one array.
std::string pairs(const std::vector<Word>& words) {
    // The help is pushed even when it is empty, so texts stay at even indexes and helps at odd
    // ones. `Add-Pairs` in the script steps through the array by two and would pair the wrong
    // items if one were left out.
    std::vector<std::string> flat;
    for (const Word& w : words) {
        flat.push_back(w.text);
        flat.push_back(w.help);
    }
    return array(flat);
}

// `function Name([string]$node...) { switch -CaseSensitive ($node) { 'key' { body } } }`
template <typename Body>
void lookup(std::string& out, std::string_view comment, std::string_view signature, const std::vector<Node>& nodes,
            Body body) {
    // Writes one function whose switch has a branch for each node with a non-empty body. For any
    // other node the function outputs nothing, which callers see as false or as an empty list.
    // `signature` is inserted unescaped and must declare `$node`, because the switch tests that
    // variable.
    out += fmt::format("    # {}\n    function {} {{\n        switch -CaseSensitive ($node) {{\n", comment, signature);
    for (const Node& node : nodes) {
        const std::string text = body(node);
        if (!text.empty()) {
            out += fmt::format("            {} {{\n{}            }}\n", quote(node.key("__")), text);
        }
    }
    out += "        }\n    }\n\n";
}

}  // namespace

// Needs at least one node, the root first, with the program name at the front of its path.
std::string powershell_script(const std::vector<Node>& nodes) {
    const std::string& program = nodes.front().path.front();
    // The `using` lines must come before other statements, and the code below relies on them for
    // short type names such as `CompletionResult`. Inside the block the lookup functions are
    // written ahead of the walk, since PowerShell defines a function only when execution reaches
    // it.
    std::string out = fmt::format(
        "# powershell completion for {}\n\n"
        "using namespace System.Management.Automation\n"
        "using namespace System.Management.Automation.Language\n\n"
        "Register-ArgumentCompleter -Native -CommandName {} -ScriptBlock {{\n"
        "    param($wordToComplete, $commandAst, $cursorPosition)\n\n",
        program, quote(program));

    lookup(out, "The command that the word names below the command, or nothing.",
           "Get-Child([string]$node, [string]$word)", nodes, [&](const Node& node) {
               std::string text;
               if (node.children.empty()) {
                   return text;
               }
               text += "                switch -CaseSensitive ($word) {\n";
               for (std::size_t child : node.children) {
                   for (const std::string& word : nodes[child].words()) {
                       // Name and aliases each get a branch returning the same child key, and
                       // `return` leaves `Get-Child` itself, not just the inner switch. A word
                       // that matches no branch yields nothing, so the walk counts it as a
                       // positional.
                       text += fmt::format("                    {} {{ return {} }}\n", quote(word),
                                           quote(nodes[child].key("__")));
                   }
               }
               return text + "                }\n";
           });
    lookup(out, "Whether the option (--long or -x) of the command takes a value.",
           "Test-Valued([string]$node, [string]$word)", nodes, [&](const Node& node) {
               std::vector<std::string> valued;
               for (const Option& o : node.options) {
                   // Both forms are listed because the walk asks with `--long` for a whole word
                   // and with `-x` for each letter of a cluster.
                   if (o.takes_value) {
                       const auto f = o.forms();
                       valued.insert(valued.end(), f.begin(), f.end());
                   }
               }
               // `-ccontains` compares with case, which keeps `-v` and `-V` apart. With no valued
               // options the branch is dropped, and the missing output counts as false.
               return valued.empty() ? std::string()
                                     : fmt::format("                return {} -ccontains $word\n", array(valued));
           });
    lookup(out, "The words that the option of the command accepts, each followed by its help.",
           "Get-Values([string]$node, [string]$option)", nodes, [&](const Node& node) {
               std::string text;
               for (const Option& o : node.options) {
                   if (o.takes_value && o.hint == ValueHint::Choice) {
                       // Testing against all forms lets `-s` and `--state` return the same words.
                       // A valued option without fixed words has no test here, so it yields no
                       // results and PowerShell's own completion takes over.
                       text += fmt::format("                if ({} -ccontains $option) {{ return {} }}\n",
                                           array(o.forms()), pairs(o.values));
                   }
               }
               return text;
           });
    lookup(out, "The options of the command, each followed by its help.", "Get-Options([string]$node)", nodes,
           [&](const Node& node) {
               std::vector<Word> words;
               for (const Option& o : node.options) {
                   // Each form becomes an entry of its own with the same help, so both the long
                   // and the short one are offered.
                   for (const std::string& f : o.forms()) {
                       words.push_back(Word{f, o.help});
                   }
               }
               return words.empty() ? std::string() : fmt::format("                return {}\n", pairs(words));
           });
    lookup(out, "The subcommands of the command, each followed by its help.", "Get-Commands([string]$node)", nodes,
           [&](const Node& node) {
               std::vector<Word> words;
               for (std::size_t child : node.children) {
                   // Aliases are offered beside the name, each with the description of the command
                   // they reach.
                   for (const std::string& word : nodes[child].words()) {
                       words.push_back(Word{word, nodes[child].about});
                   }
               }
               return words.empty() ? std::string() : fmt::format("                return {}\n", pairs(words));
           });
    lookup(out, "The words that the positional argument number $pos (from 0) accepts.",
           "Get-Positional([string]$node, [int]$pos)", nodes, [&](const Node& node) {
               std::string text;
               for (std::size_t i = 0; i < node.positionals.size(); ++i) {
                   const Positional& p = node.positionals[i];
                   if (p.hint == ValueHint::Choice) {
                       // A positional that repeats answers from its index onwards: at index 1 the
                       // test is `$pos -ge 1`, so position 3 still gets its words. The tests run
                       // in declaration order and the first match returns.
                       text += fmt::format("                if ($pos {} {}) {{ return {} }}\n",
                                           p.multiple ? "-ge" : "-eq", i, pairs(p.values));
                   }
               }
               return text;
           });

    // With a valued `--state`, `qorm issue --state op` gives the words `issue`, `--state`, `op`
    // and `$last` 2. `issue` moves `$node` down; `--state` finds its value at index 2, the word
    // being completed, so `$valfor` is set and only its values starting with `op` remain. For
    // `--state=op`, `$prefix` puts `--state=` back before each value, or the final filter would
    // drop them all. The current word is appended even when empty, so `$i + 1` stays in range.
    // Literal braces are doubled here, as this is a format string.
    out += fmt::format(R"(    function Test-Option([string]$word) {{ return $word -clike '-?*' }}

    # The words before the cursor, without the command's own; the word under
    # the cursor comes last.
    $words = @(
        foreach ($element in @($commandAst.CommandElements | Select-Object -Skip 1)) {{
            if ($element.Extent.EndOffset -lt $cursorPosition) {{
                if ($element -is [StringConstantExpressionAst]) {{ $element.Value }} else {{ $element.Extent.Text }}
            }}
        }}
    )
    $words += [string]$wordToComplete

    # Find the command being typed, as the parser would: an option's value is
    # the next word (or follows '='), "--" ends the options, and a subcommand's
    # name descends a level.
    $node = {0}
    $pos = 0
    $trailing = $false
    $valfor = ''
    $last = $words.Count - 1
    $i = 0
    while ($i -lt $last) {{
        $w = [string]$words[$i]
        $takes = ''
        if ($trailing) {{
            $pos++
        }} elseif ($w -ceq '--') {{
            $trailing = $true
        }} elseif ($w -clike '--*') {{
            if (Test-Valued $node $w) {{ $takes = $w }}
        }} elseif (Test-Option $w) {{
            # A cluster of short flags; a letter that takes a value ends it,
            # taking the rest of the word or, when it is last, the next word.
            for ($j = 1; $j -lt $w.Length; $j++) {{
                $o = '-' + $w[$j]
                if (Test-Valued $node $o) {{
                    if ($j -eq $w.Length - 1) {{ $takes = $o }}
                    break
                }}
            }}
        }} else {{
            $child = Get-Child $node $w
            if ($child) {{
                $node = $child
                $pos = 0
            }} else {{
                $pos++
            }}
        }}
        if ($takes -and -not (Test-Option ([string]$words[$i + 1]))) {{
            if ($i + 1 -eq $last) {{ $valfor = $takes }}
            $i++
        }}
        $i++
    }}

    $cur = [string]$wordToComplete
    $prefix = ''
    if (-not $valfor -and -not $trailing -and $cur -clike '--*=*') {{
        $valfor = $cur.Substring(0, $cur.IndexOf([char]'='))
        $prefix = $valfor + '='
    }}

    $results = [System.Collections.Generic.List[CompletionResult]]::new()
    function Add-Pairs($items, [string]$before, [CompletionResultType]$type) {{
        for ($k = 0; $k + 1 -lt $items.Count; $k += 2) {{
            $tip = if ($items[$k + 1]) {{ $items[$k + 1] }} else {{ $items[$k] }}
            $results.Add([CompletionResult]::new($before + $items[$k], $items[$k], $type, $tip))
        }}
    }}
    if ($valfor) {{
        Add-Pairs @(Get-Values $node $valfor) $prefix ([CompletionResultType]::ParameterValue)
    }} elseif (-not $trailing -and $cur -clike '-*') {{
        Add-Pairs @(Get-Options $node) '' ([CompletionResultType]::ParameterName)
    }} else {{
        if (-not $trailing) {{
            Add-Pairs @(Get-Commands $node) '' ([CompletionResultType]::ParameterValue)
        }}
        Add-Pairs @(Get-Positional $node $pos) '' ([CompletionResultType]::ParameterValue)
    }}
    # Nothing offered leaves the word to PowerShell's own (file) completion.
    $results | Where-Object {{ $_.CompletionText.StartsWith($cur, [System.StringComparison]::Ordinal) }}
}}
)",
                       quote(nodes.front().key("__")));
    return out;
}

}  // namespace qorm::completions
