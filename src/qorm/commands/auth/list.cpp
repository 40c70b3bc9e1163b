/*
 * Joins the store's instance names with its default pointer and prints the result. Both are read
 * first, each under its own error context, then merged into one entry per name in the order the
 * store gave. The same entries feed the JSON form and the two-column table.
 */
#include <string>
#include <vector>

#include "base/error.hpp"
#include "qorm/commands/auth/auth.hpp"
#include "qorm/presentation/output.hpp"

namespace qorm::commands::auth::list {
namespace {

/// One instance in `auth list --json`.
struct Entry {
    std::string name;
    bool is_default = false;
};

// The pointer is unnamed and never read: its type selects this overload. The spec is built on the
// first call and shared by later ones.
const base::json::RecordSpec& json_record(const Entry*) {
    using enum base::json::ReadRule;
    using enum base::json::WriteRule;
    using base::json::field;
    static const auto spec = base::json::record<Entry>("InstanceEntry", {
                                                                            field<&Entry::name>("name", required, always),
                                                                            field<&Entry::is_default>("default", required, always),
                                                                        });
    return spec;
}

}  // namespace

void run(const Context& ctx, const cli::AuthListArgs& args) {
    const lundra::instances::Instances store = ctx.instances();
    const std::vector<std::string> names = base::with_context("list instances", [&] { return store.list(); });
    const std::optional<std::string> default_name =
        base::with_context("read default", [&] { return store.read_default_pointer(); });

    std::vector<Entry> entries;
    // An unset default compares unequal to every name, so nothing is marked; with names a and b
    // and default b, b alone gets true.
    for (const std::string& name : names) entries.push_back(Entry{name, default_name == name});

    // Handled before the empty check, so a script gets an empty list through print_json, not the
    // hint text.
    if (args.json) {
        presentation::print_json(ctx.out, entries);
        return;
    }
    if (entries.empty()) {
        ctx.out.line("No instances. Run `qorm auth login --base-url <url>`.");
        return;
    }
    presentation::Table table{{"DEFAULT", "NAME"}, {}};
    for (const Entry& entry : entries) table.rows.push_back({entry.is_default ? "*" : "", entry.name});
    presentation::print_table(ctx.out, table);
}

}  // namespace qorm::commands::auth::list
