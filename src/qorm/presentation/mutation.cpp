/*
 * Builds the JSON object that describes a change and chooses between it and a human line. Envelope
 * gathers the keys, and its close method returns a finished copy; MutationReport holds the run's
 * flags and prints to the stream. Where an envelope is passed, the JSON choice is tested before
 * quiet, so quiet affects only the human line.
 */
#include "qorm/presentation/mutation.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "qorm/presentation/output.hpp"

namespace qorm::presentation {

Envelope::Envelope(std::string_view action) { object_["action"] = std::string(action); }

Envelope Envelope::about(std::string_view subject_key, base::json::Raw subject, std::string_view action) {
    Envelope envelope;
    envelope.object_[std::string(subject_key)] = std::move(subject);
    envelope.object_["action"] = std::string(action);
    return envelope;
}

Envelope& Envelope::add(std::string_view key, base::json::Raw value) & {
    object_[std::string(key)] = std::move(value);
    return *this;
}

// Hands the same temporary on as an rvalue, so a chain can end by being moved into a named
// Envelope.
Envelope&& Envelope::add(std::string_view key, base::json::Raw value) && {
    object_[std::string(key)] = std::move(value);
    return std::move(*this);
}

base::json::Raw Envelope::close(bool dry_run, bool ok, const base::json::Raw& after) const {
    // Works on a copy, so the envelope itself stays open and can be closed again.
    base::json::Raw closed = object_;
    closed["dry_run"] = dry_run;
    closed["ok"] = ok;
    // Anything other than an object adds nothing; a key already present takes the new value.
    if (after.is_object()) {
        for (auto it = after.begin(); it != after.end(); ++it) closed[it.key()] = it.value();
    }
    return closed;
}

void MutationReport::would(std::string_view description, const Envelope& envelope) const {
    if (json_) {
        print_json(out_, envelope.close(true));
        return;
    }
    would(description);
}

void MutationReport::would(std::string_view description) const {
    if (quiet_) return;
    out_.println("DRY-RUN: {}", description);
}

void MutationReport::would_send(std::string_view endpoint, const base::json::Raw& payload,
                                const Envelope& envelope) const {
    if (json_) {
        // Extended by hand because close would also add "ok".
        base::json::Raw object = envelope.object();
        object["dry_run"] = true;
        object["endpoint"] = std::string(endpoint);
        object["payload"] = payload;
        print_json(out_, object);
        return;
    }
    std::string description = fmt::format("would send {}", endpoint);
    // The second line is part of the same description, so only the first carries the "DRY-RUN: "
    // prefix.
    if (!payload.is_null()) description += fmt::format("\npayload: {}", base::json::write_compact(payload));
    would(description);
}

void MutationReport::done(std::string_view line, const Envelope& envelope) const {
    if (json_) {
        // Passes the run's own flag, whereas would states true outright.
        print_json(out_, envelope.close(dry_run_));
        return;
    }
    done(line);
}

void MutationReport::done(std::string_view line) const {
    print_unless_quiet(out_, quiet_, line);
}

void MutationReport::json(const base::json::Raw& document) const { print_json(out_, document); }

}  // namespace qorm::presentation
