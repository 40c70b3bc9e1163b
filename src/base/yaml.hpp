#pragma once
// YAML reading and writing on libyaml's event level. Scalars keep their text
// and style exactly as written, so the caller decides what "null", "~" or
// "8080" mean; mappings keep their keys in document order, duplicates
// included, so the caller decides how to refuse them.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace base::yaml {

enum class NodeKind { scalar, sequence, mapping };

enum class ScalarStyle {
    any,  ///< writing only: the writer picks a style that reads back as the same string
    plain,
    single_quoted,
    double_quoted,
    literal,
    folded,
};

struct Entry;

struct Node {
    NodeKind kind = NodeKind::scalar;
    /// The scalar's text; empty for collections.
    std::string text;
    ScalarStyle style = ScalarStyle::any;
    /// The resolved tag when one was written ("tag:yaml.org,2002:str"), else empty.
    std::string tag;
    std::vector<Node> items;
    std::vector<Entry> entries;
    /// Where the node starts, counted from 1; 0 for nodes built in memory.
    std::size_t line = 0;
    std::size_t column = 0;

    static Node scalar(std::string text, ScalarStyle style = ScalarStyle::any);
    static Node sequence();
    static Node mapping();

    bool is_scalar() const { return kind == NodeKind::scalar; }
    bool is_sequence() const { return kind == NodeKind::sequence; }
    bool is_mapping() const { return kind == NodeKind::mapping; }
    /// An empty plain scalar with no tag: what an empty document or a key
    /// without a value holds.
    bool is_empty_plain() const;

    /// Appends a key with a plain-written text value to a mapping.
    void add(std::string key, std::string value, ScalarStyle style = ScalarStyle::any);
};

struct Entry {
    Node key;
    Node value;
};

/// A text that is not well-formed YAML, or breaks one of the reader's limits.
class ParseError : public base::Error {
public:
    using base::Error::Error;
};

/// Reads a text that holds exactly one document and returns its root node.
/// Aliases are replaced by copies of their anchored nodes. Raises ParseError.
Node parse_document(std::string_view text);

/// Writes one document, block style, without a start marker or comments; the
/// text ends with a line break. Scalars of style `any` are written plain where
/// that reads back as the same string, quoted where the plain form would read
/// as null, a boolean or a number, and as a literal block when they hold a
/// line break. Raises base::Error when libyaml refuses the tree.
std::string write_document(const Node& root);

/// True when `text` written plain would read as something other than a
/// string in YAML 1.1 or 1.2 (null, booleans, numbers, timestamps, the
/// empty text).
bool plain_reads_as_non_string(std::string_view text);

}  // namespace base::yaml
