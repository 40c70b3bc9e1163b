/*
 * Defines the plain records that a parsed `qorm issue` command line becomes. Each verb has a
 * wrapper struct in the IssueCommands variant, and the wrapper holds either an argument record or,
 * for sprint, tag and attachment, a nested variant of further subcommands. The records own their
 * strings and paths and compare member by member through defaulted equality. Several readers in
 * the .cpp files fill them by position in braces, so the order of the fields is part of the
 * contract between this header and those files.
 */
#pragma once
// `qorm issue`: reading and changing issues.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qorm/cli/grammar/fwd.hpp"

namespace qorm::cli {

// Only project and summary are plain strings. The optionals keep "not given" apart from an empty
// string.
struct IssueCreateArgs {
    std::string project;
    std::string summary;
    std::optional<std::string> description;
    std::optional<std::string> description_file;  ///< a path, or "-" for standard input
    std::optional<std::string> issue_type;
    std::optional<std::string> assignee;
    bool json = false;
    bool operator==(const IssueCreateArgs&) const = default;
};

// Apart from the id, the text fields are optional, so the record can tell a field that was left
// out from one given as an empty string.
struct IssueUpdateArgs {
    std::string issue_id;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> description_file;  ///< a path, or "-" for standard input
    std::optional<std::string> state;
    std::optional<std::string> priority;
    std::optional<std::string> issue_type;
    std::optional<std::string> assignee;
    bool json = false;
    bool operator==(const IssueUpdateArgs&) const = default;
};

struct IssueDeleteArgs {
    std::string issue_id;
    // Starts false; the shared `yes` flag in verb.cpp describes itself as skipping the
    // confirmation prompt.
    bool yes = false;
    bool operator==(const IssueDeleteArgs&) const = default;
};

// Words and file are separate fields, and the type itself lets both or neither be set.
struct IssueCommentArgs {
    std::string issue_id;
    std::vector<std::string> text;  ///< the words as typed
    std::optional<std::string> comment_file;  ///< a path, or "-" for standard input
    bool json = false;
    bool operator==(const IssueCommentArgs&) const = default;
};

struct IssueInspectArgs {
    std::string issue_id;
    bool json = false;
    bool operator==(const IssueInspectArgs&) const = default;
};

struct IssueHistoryArgs {
    std::string issue_id;
    std::vector<std::string> categories;  ///< empty: the command's own set
    // Both bounds are kept as text, not as a date type. The help gives since as inclusive and
    // until as exclusive, so since on one day and until on the next covers a single UTC day.
    std::optional<std::string> since;
    std::optional<std::string> until;
    // Repeats the "100" in the history grammar. A parse takes the grammar's value, so this one
    // serves records built directly in code; change both together.
    std::uint64_t limit = 100;
    bool json = false;
    bool operator==(const IssueHistoryArgs&) const = default;
};

struct IssueSprintShowArgs {
    std::string issue_id;
    bool json = false;
    bool operator==(const IssueSprintShowArgs&) const = default;
};

struct IssueSprintSetArgs {
    std::vector<std::string> issue_ids;  ///< never empty after a parse
    // Unset when the option was not typed. The help names config values as the fallback for board
    // and sprint, so the code that uses the record has to fill them in.
    std::optional<std::string> board;
    std::optional<std::string> sprint;
    bool json = false;
    bool operator==(const IssueSprintSetArgs&) const = default;
};

// The active alternative tells which subcommand was chosen. The reader is not a member here,
// unlike for tags and attachments: read_sprint in relations.cpp builds this record.
struct IssueSprintCommands {
    struct Show {
        IssueSprintShowArgs args;
        bool operator==(const Show&) const = default;
    };
    struct Set {
        IssueSprintSetArgs args;
        bool operator==(const Set&) const = default;
    };
    std::variant<Show, Set> value;
    bool operator==(const IssueSprintCommands&) const = default;
};

struct IssueTagAddArgs {
    std::string issue_id;
    std::string tag;
    bool json = false;
    bool operator==(const IssueTagAddArgs&) const = default;
};

// Has the same shape as IssueTagAddArgs but is a type of its own, so a removal record cannot be
// passed where an addition is expected.
struct IssueTagRemoveArgs {
    std::string issue_id;
    std::string tag;
    bool json = false;
    bool operator==(const IssueTagRemoveArgs&) const = default;
};

struct IssueTagCommands {
    struct Add {
        IssueTagAddArgs args;
        bool operator==(const Add&) const = default;
    };
    struct Remove {
        IssueTagRemoveArgs args;
        bool operator==(const Remove&) const = default;
    };
    std::variant<Add, Remove> value;
    bool operator==(const IssueTagCommands&) const = default;

    // Expects the matches of `tag` itself, not those of `issue`, and throws when the chosen
    // subcommand is neither add nor remove.
    static IssueTagCommands from_arg_matches(const grammar::Matches& tag);
};

// Serves both link and unlink and does not say which was asked for; the wrapper in IssueCommands
// does. Keep the field order, because from_arg_matches fills the record by position and three of
// the fields are strings, so a swap would still compile.
struct IssueLinkArgs {
    std::string issue_id;
    std::string link_type = "relates";
    std::string target_id;
    bool json = false;
    bool operator==(const IssueLinkArgs&) const = default;

    /// Adds the four arguments shared by `link` and `unlink`.
    static grammar::Command& augment_args(grammar::Command& command);
    static IssueLinkArgs from_arg_matches(const grammar::Matches& command);
};

struct IssueAttachmentListArgs {
    std::string issue_id;
    bool json = false;
    bool operator==(const IssueAttachmentListArgs&) const = default;
};

struct IssueAttachmentAddArgs {
    std::string issue_id;
    std::filesystem::path file;
    bool operator==(const IssueAttachmentAddArgs&) const = default;
};

struct IssueAttachmentGetArgs {
    std::string issue_id;
    std::string name;
    // Unset when no output was typed. The help gives `./<name>` as the fallback, which the code
    // that uses the record has to derive from name.
    std::optional<std::filesystem::path> output;
    bool operator==(const IssueAttachmentGetArgs&) const = default;
};

struct IssueAttachmentRemoveArgs {
    std::string issue_id;
    // Removal goes by id, while IssueAttachmentGetArgs goes by filename. Both are strings, so the
    // compiler will not catch a mix-up.
    std::string attachment_id;
    bool operator==(const IssueAttachmentRemoveArgs&) const = default;
};

struct IssueAttachmentCommands {
    struct List {
        IssueAttachmentListArgs args;
        bool operator==(const List&) const = default;
    };
    struct Add {
        IssueAttachmentAddArgs args;
        bool operator==(const Add&) const = default;
    };
    struct Get {
        IssueAttachmentGetArgs args;
        bool operator==(const Get&) const = default;
    };
    struct Remove {
        IssueAttachmentRemoveArgs args;
        bool operator==(const Remove&) const = default;
    };
    std::variant<List, Add, Get, Remove> value;
    bool operator==(const IssueAttachmentCommands&) const = default;

    // Expects the matches of `attachment` itself and throws on a name other than list, add, get or
    // remove.
    static IssueAttachmentCommands from_arg_matches(const grammar::Matches& attachment);
};

struct IssueApplyArgs {
    std::vector<std::string> issue_ids;  ///< never empty after a parse
    std::string command;
    bool operator==(const IssueApplyArgs&) const = default;
};

struct IssueGetFieldArgs {
    std::string issue_id;
    std::string field;
    bool json = false;
    bool operator==(const IssueGetFieldArgs&) const = default;
};

struct IssueSetFieldArgs {
    std::string issue_id;
    std::string field;
    // A list and not one string, so code that needs a single text has to join the elements.
    std::vector<std::string> value;  ///< never empty after a parse
    bool json = false;
    bool operator==(const IssueSetFieldArgs&) const = default;
};

struct IssueSetStateArgs {
    std::string issue_id;
    std::vector<std::string> state;  ///< never empty after a parse
    bool json = false;
    bool operator==(const IssueSetStateArgs&) const = default;
};

struct IssueSetEstimationArgs {
    std::string issue_id;
    // Zero is also the starting value, so the record alone cannot tell an estimate that was never
    // set from an explicit 0. IssueDailySyncArgs uses an optional to keep those apart.
    std::uint32_t minutes = 0;
    bool json = false;
    bool operator==(const IssueSetEstimationArgs&) const = default;
};

struct IssueDailySyncArgs {
    std::string issue_id;
    std::optional<std::uint32_t> minutes;
    std::optional<std::string> comment;
    std::optional<std::string> state;
    std::optional<std::string> work;
    bool operator==(const IssueDailySyncArgs&) const = default;
};

// The six name defaults and the 480 repeat those in augment_args. from_arg_matches overwrites them
// with parsed values, so these initialisers matter only to records built directly in code. A
// changed default has to be changed in both places.
struct IssueTimelineArgs {
    std::vector<std::string> issue_ids;  ///< empty when --query is given
    std::optional<std::string> query;
    std::string start_field = "Start date";
    std::string estimation_field = "Estimation";
    std::string due_field = "Due date";
    std::string assignee_field = "Assignee";
    std::string dependency_link = "depends on";
    std::string aggregation_link = "parent for";
    // An eight-hour working day: 480 / 60 = 8.
    std::int64_t minutes_per_day = 480;
    bool json = false;
    bool operator==(const IssueTimelineArgs&) const = default;

    /// Adds the ten arguments of `timeline`.
    static grammar::Command& augment_args(grammar::Command& timeline);
    static IssueTimelineArgs from_arg_matches(const grammar::Matches& timeline);
};

struct IssueScheduleArgs {
    std::string issue_id;
    std::optional<std::string> start_date;
    std::optional<std::string> due_date;
    // Both field names equal the defaults in IssueTimelineArgs, so the two records refer to the
    // same custom fields unless told otherwise.
    std::string start_field = "Start date";
    std::string due_field = "Due date";
    bool json = false;
    bool operator==(const IssueScheduleArgs&) const = default;
};

struct IssueCommands {
    struct Create {
        IssueCreateArgs args;
        bool operator==(const Create&) const = default;
    };
    struct Update {
        IssueUpdateArgs args;
        bool operator==(const Update&) const = default;
    };
    struct Delete {
        IssueDeleteArgs args;
        bool operator==(const Delete&) const = default;
    };
    struct Comment {
        IssueCommentArgs args;
        bool operator==(const Comment&) const = default;
    };
    struct Inspect {
        IssueInspectArgs args;
        bool operator==(const Inspect&) const = default;
    };
    struct History {
        IssueHistoryArgs args;
        bool operator==(const History&) const = default;
    };
    struct Sprint {
        IssueSprintCommands command;
        bool operator==(const Sprint&) const = default;
    };
    struct Tag {
        IssueTagCommands command;
        bool operator==(const Tag&) const = default;
    };
    struct Link {
        IssueLinkArgs args;
        bool operator==(const Link&) const = default;
    };
    // Holds the same argument type as Link. The separate wrapper lets the variant tell the actions
    // apart: a Link and an Unlink with identical arguments compare unequal, because variant
    // equality looks at the active alternative first.
    struct Unlink {
        IssueLinkArgs args;
        bool operator==(const Unlink&) const = default;
    };
    struct Attachment {
        IssueAttachmentCommands command;
        bool operator==(const Attachment&) const = default;
    };
    struct Apply {
        IssueApplyArgs args;
        bool operator==(const Apply&) const = default;
    };
    struct GetField {
        IssueGetFieldArgs args;
        bool operator==(const GetField&) const = default;
    };
    struct SetField {
        IssueSetFieldArgs args;
        bool operator==(const SetField&) const = default;
    };
    struct SetState {
        IssueSetStateArgs args;
        bool operator==(const SetState&) const = default;
    };
    struct SetEstimation {
        IssueSetEstimationArgs args;
        bool operator==(const SetEstimation&) const = default;
    };
    struct DailySync {
        IssueDailySyncArgs args;
        bool operator==(const DailySync&) const = default;
    };
    struct Timeline {
        IssueTimelineArgs args;
        bool operator==(const Timeline&) const = default;
    };
    struct Schedule {
        IssueScheduleArgs args;
        bool operator==(const Schedule&) const = default;
    };
    // Holds one verb at a time. A default-constructed record holds Create with empty arguments,
    // the first alternative, so that state does not mean "no command". A std::visit has to accept
    // each alternative, so adding one breaks the build of visitors that lack a catch-all.
    std::variant<Create, Update, Delete, Comment, Inspect, History, Sprint, Tag, Link, Unlink, Attachment, Apply,
                 GetField, SetField, SetState, SetEstimation, DailySync, Timeline, Schedule>
        value;
    bool operator==(const IssueCommands&) const = default;

    /// Adds the nineteen subcommands to `issue`.
    static grammar::Command& augment_subcommands(grammar::Command& issue);
    // Expects the matches of `issue`, finds the chosen subcommand in the verb table and lets that
    // verb read its own matches. Throws when the name is not in the table.
    static IssueCommands from_arg_matches(const grammar::Matches& issue);
};

}  // namespace qorm::cli
