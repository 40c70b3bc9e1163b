// Elvish: an argument completer holding the tree as maps keyed by command,
// which reads the words before the cursor the way the parser does.

#include <fmt/format.h>

#include "qorm/completions/outline.hpp"

namespace qorm::completions {

namespace {

// A single-quoted string: only '' stands for a quote in it.
std::string quote(std::string_view text) {
    // Doubles each quote, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += '\'';
        }
        out += c;
    }
    out += '\'';
    return out;
}

// The script reads the two parts by position, as $v[0] and $v[1], so an empty help must still be
// written.
std::string pair(std::string_view text, std::string_view help) {
    return fmt::format("[{} {}]", quote(text), quote(help));
}

// Gives a list of pairs, or [] for no words. A size above 1 means that something already follows
// the opening bracket.
std::string words_list(const std::vector<Word>& words) {
    std::string out = "[";
    for (const Word& w : words) {
        if (out.size() > 1) {
            out += ' ';
        }
        out += pair(w.text, w.help);
    }
    return out + "]";
}

// A map literal from its "&key=value" entries; `[&]` when empty.
std::string map(const std::vector<std::string>& entries) {
    // [] would be an empty list in Elvish, and has-key and lookups by name need a map.
    if (entries.empty()) {
        return "[&]";
    }
    std::string out = "[";
    for (const std::string& e : entries) {
        out += (out.size() > 1 ? " " : "") + e;
    }
    return out + "]";
}

// `var name = [&'node'=... ...]`, one entry for every command.
template <typename Entry>
void table(std::string& out, std::string_view name, const std::vector<Node>& nodes, Entry entry) {
    // Commands with nothing to list still need their entry: the script indexes these tables with
    // $node without testing first, and Elvish raises an exception for a missing key.
    out += fmt::format("    var {} = [\n", name);
    for (const Node& node : nodes) {
        out += fmt::format("        &{}={}\n", quote(node.key("__")), entry(node));
    }
    out += "    ]\n";
}

}  // namespace

// For "qorm work check --date " the script sees five words, the last one empty. "work" and "check"
// move node down through the children table, and "--date" is found in valued, so it is held in
// takes. The next word is the last, so valfor becomes "--date" and the values table is consulted.
// With a value already typed there, the walk steps over it, and pos does not count it.
std::string elvish_script(const std::vector<Node>& nodes) {
    const std::string& program = nodes.front().path.front();
    std::string out = fmt::format("# elvish completion for {}\n\nuse str\n\n", program);
    // Elvish calls the completer with the words up to the cursor, the last being the one to
    // complete. The doubled brace comes out as the single one that opens the function.
    out += fmt::format("set edit:completion:arg-completer[{}] = {{|@words|\n", quote(program));
    out += "    # Per command: the words that name its subcommands and the commands they\n"
           "    # reach; its subcommands, options and positional arguments as offered;\n"
           "    # the forms of its options that take a value, with their accepted words.\n";
    // A name and its aliases are separate keys with the same target, so typing an alias leads to
    // the same node.
    table(out, "children", nodes, [&](const Node& node) {
        std::vector<std::string> entries;
        for (std::size_t child : node.children) {
            for (const std::string& word : nodes[child].words()) {
                entries.push_back(fmt::format("&{}={}", quote(word), quote(nodes[child].key("__"))));
            }
        }
        return map(entries);
    });
    // Holds the same words as children, but as a list with help texts: the walk needs a lookup by
    // word, the menu needs something to display. An alias repeats the help of its command.
    table(out, "commands", nodes, [&](const Node& node) {
        std::vector<Word> words;
        for (std::size_t child : node.children) {
            for (const std::string& word : nodes[child].words()) {
                words.push_back(Word{word, nodes[child].about});
            }
        }
        return words_list(words);
    });
    // The long and the short form are offered as separate candidates with the same help.
    table(out, "options", nodes, [&](const Node& node) {
        std::vector<Word> words;
        for (const Option& o : node.options) {
            for (const std::string& f : o.forms()) {
                words.push_back(Word{f, o.help});
            }
        }
        return words_list(words);
    });
    // A plain list is enough here, since the script only tests membership with has-value.
    table(out, "valued", nodes, [&](const Node& node) {
        std::string list = "[";
        for (const Option& o : node.options) {
            if (o.takes_value) {
                for (const std::string& f : o.forms()) {
                    list += list.size() > 1 ? " " : "";
                    list += quote(f);
                }
            }
        }
        return list + "]";
    });
    // An option without a fixed choice gets no key. The script takes the missing key to mean that
    // file names should be completed, unless the value follows '=' in the same word.
    table(out, "values", nodes, [&](const Node& node) {
        std::vector<std::string> entries;
        for (const Option& o : node.options) {
            if (o.takes_value && o.hint == ValueHint::Choice) {
                for (const std::string& f : o.forms()) {
                    entries.push_back(fmt::format("&{}={}", quote(f), words_list(o.values)));
                }
            }
        }
        return map(entries);
    });
    // The order must be that of the arguments, because the script indexes this list with $pos. The
    // dollar sign before the placeholder yields $true or $false; a bare false would be a string,
    // which Elvish treats as true.
    table(out, "positionals", nodes, [&](const Node& node) {
        std::string list = "[";
        for (const Positional& p : node.positionals) {
            list += fmt::format("{}[&multiple=${} &choice=${} &values={}]", list.size() > 1 ? " " : "",
                                p.multiple ? "true" : "false", p.hint == ValueHint::Choice ? "true" : "false",
                                words_list(p.values));
        }
        return list + "]";
    });
    // {0} is the root's key. Looking one word ahead stays in range because the loop ends before
    // $last. A lone "-" is not an option to is-option, so it can be a value. Elvish does not split
    // at '=', so "--date=20" is cut into valfor "--date", prefix "--date=" and cur "20", and the
    // prefix goes back in front of each offered value. Once pos is past the last positional
    // argument, that argument is used again if it repeats; otherwise slot stays $nil and only
    // subcommands are offered.
    out += fmt::format(R"(
    fn offer {{|text help|
        if (eq $help '') {{
            edit:complex-candidate $text
        }} else {{
            edit:complex-candidate $text &display=$text' ('$help')'
        }}
    }}
    fn is-option {{|w| and (str:has-prefix $w '-') (> (count $w) 1) }}

    # Find the command being typed, as the parser would: an option's value is
    # the next word (or follows '='), "--" ends the options, and a subcommand's
    # name descends a level.
    var node = {0}
    var pos = (num 0)
    var trailing = $false
    var valfor = ''
    var last = (- (count $words) 1)
    var cur = $words[$last]
    var i = (num 1)
    while (< $i $last) {{
        var w = $words[$i]
        var takes = ''
        if $trailing {{
            set pos = (+ $pos 1)
        }} elif (eq $w '--') {{
            set trailing = $true
        }} elif (str:has-prefix $w '--') {{
            if (has-value $valued[$node] $w) {{ set takes = $w }}
        }} elif (is-option $w) {{
            # A cluster of short flags; a letter that takes a value ends it,
            # taking the rest of the word or, when it is last, the next word.
            var j = (num 1)
            while (< $j (count $w)) {{
                var o = '-'$w[$j..(+ $j 1)]
                if (has-value $valued[$node] $o) {{
                    if (== $j (- (count $w) 1)) {{ set takes = $o }}
                    break
                }}
                set j = (+ $j 1)
            }}
        }} elif (has-key $children[$node] $w) {{
            set node = $children[$node][$w]
            set pos = (num 0)
        }} else {{
            set pos = (+ $pos 1)
        }}
        if (and (not-eq $takes '') (not (is-option $words[(+ $i 1)]))) {{
            if (== (+ $i 1) $last) {{ set valfor = $takes }}
            set i = (+ $i 1)
        }}
        set i = (+ $i 1)
    }}

    var prefix = ''
    if (and (eq $valfor '') (not $trailing) (str:has-prefix $cur '--') (str:contains $cur '=')) {{
        set valfor = $cur[..(str:index $cur '=')]
        set prefix = $valfor'='
        set cur = $cur[(count $prefix)..]
    }}
    if (not-eq $valfor '') {{
        if (has-key $values[$node] $valfor) {{
            for v $values[$node][$valfor] {{ offer $prefix$v[0] $v[1] }}
        }} elif (eq $prefix '') {{
            edit:complete-filename $cur
        }}
    }} elif (and (not $trailing) (str:has-prefix $cur '-')) {{
        for o $options[$node] {{ offer $o[0] $o[1] }}
    }} else {{
        if (not $trailing) {{
            for c $commands[$node] {{ offer $c[0] $c[1] }}
        }}
        var slots = $positionals[$node]
        var slot = $nil
        if (< $pos (count $slots)) {{
            set slot = $slots[$pos]
        }} elif (and (> (count $slots) 0) $slots[-1][multiple]) {{
            set slot = $slots[-1]
        }}
        if (eq $slot $nil) {{
        }} elif $slot[choice] {{
            for v $slot[values] {{ offer $v[0] $v[1] }}
        }} else {{
            edit:complete-filename $cur
        }}
    }}
}}
)",
                       quote(nodes.front().key("__")));
    return out;
}

}  // namespace qorm::completions
