#pragma once
// What a mutating command prints about its change: a human line or, with the
// command's --json, one JSON envelope. Quiet drops the human lines, never JSON.
//
//   const auto report = ctx.mutation(args.json);
//   const presentation::Envelope envelope = presentation::Envelope::about("issue", id, "tag-add").add("tag", tag);
//   if (report.dry_run()) {
//       report.would(fmt::format("would add tag '{}' to {}", tag, id), envelope);
//       co_return;
//   }
//   co_await ...;  // the change
//   report.done(fmt::format("Added tag '{}' to {}.", tag, id), envelope);

#include <string_view>

#include "base/json.hpp"
#include "qorm/presentation/stream.hpp"

namespace qorm::presentation {

/// The JSON object of one mutation, built in key order: the subject (`issue`,
/// `issues`, `project`, ...) when there is one, `action`, then the extras.
/// The reporter closes it with `dry_run` and `ok`.
class Envelope {
public:
    /// Starts with `action` alone (envelopes without a subject).
    explicit Envelope(std::string_view action);
    /// `subject_key` first, then `action`.
    static Envelope about(std::string_view subject_key, base::json::Raw subject, std::string_view action);

    /// Appends one key after those already present.
    Envelope& add(std::string_view key, base::json::Raw value) &;
    Envelope&& add(std::string_view key, base::json::Raw value) &&;

    /// The object as built, then `dry_run`, `ok` and `after` (keys that
    /// follow `ok`, such as `aborted`), in that order.
    base::json::Raw close(bool dry_run, bool ok = true, const base::json::Raw& after = {}) const;

    /// The object as built, without the closing keys.
    const base::json::Raw& object() const { return object_; }

private:
    Envelope() = default;
    base::json::Raw object_ = base::json::Raw::object();
};

/// The report of one mutating command, with the run's quiet and dry-run
/// flags and the command's --json choice. Cheap; make one per command.
class MutationReport {
public:
    MutationReport(Stream& out, bool quiet, bool dry_run, bool json)
        : out_(out), quiet_(quiet), dry_run_(dry_run), json_(json) {}

    /// Whether the change is to be described instead of made.
    bool dry_run() const { return dry_run_; }
    bool quiet() const { return quiet_; }
    bool json() const { return json_; }

    /// In place of the change: with --json the envelope (dry_run true);
    /// else, unless quiet, "DRY-RUN: " and the description ("would ...";
    /// further lines after line breaks are printed as they are).
    void would(std::string_view description, const Envelope& envelope) const;
    /// The "DRY-RUN: " line alone, for commands whose JSON form has no
    /// dry-run envelope: printed under --json too, never under quiet.
    void would(std::string_view description) const;
    /// In place of a change described by the request it would send: with
    /// --json the envelope, `dry_run` true, `endpoint` and `payload` (no
    /// `ok`: nothing was tried); else, unless quiet, "DRY-RUN: would send "
    /// and the endpoint, then "payload: " and the payload as compact JSON
    /// unless it is null.
    void would_send(std::string_view endpoint, const base::json::Raw& payload, const Envelope& envelope) const;

    /// After the change: with --json the envelope (dry_run as the flag);
    /// else the confirmation line, unless quiet.
    void done(std::string_view line, const Envelope& envelope) const;
    /// A confirmation or hint line alone, unless quiet.
    void done(std::string_view line) const;

    /// A JSON document of another shape, pretty, printed also under quiet.
    void json(const base::json::Raw& document) const;

private:
    Stream& out_;
    bool quiet_;
    bool dry_run_;
    bool json_;
};

}  // namespace qorm::presentation
