/*
 * Hands out typed values from one command level's parse result. The getters go through first,
 * which finds the entry by id and checks the stored type with as; a missing value then becomes a
 * ReadError in the required getters and nullopt in the optional ones. Reading with the wrong type,
 * or a number too large for the requested width, throws std::logic_error instead. Switches are
 * read from the occurrence count, not from the values.
 */
#include "qorm/cli/grammar/matches.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace qorm::cli::grammar {

namespace {

template <class T>
const T& as(const Value& value, std::string_view id) {
    if (const T* v = std::get_if<T>(&value)) {
        return *v;
    }
    // The tree declares the type; a mismatch is a fault of the program itself.
    throw std::logic_error(fmt::format("argument '{}' read with the wrong type", id));
}

// Null covers both an unknown id and an entry without values. Only the front value is looked at;
// texts is the getter for repeated ones. The pointer refers into m and lives no longer than that
// entry.
template <class T>
const T* first(const Matches& m, std::string_view id) {
    const ArgMatch* hit = m.find(id);
    if (hit == nullptr || hit->values.empty()) {
        return nullptr;
    }
    return &as<T>(hit->values.front(), id);
}

// Throws rather than truncating: 4294967295 passes, while 4294967296 would otherwise turn into 0.
std::uint32_t narrow_u32(std::uint64_t value, std::string_view id) {
    if (value > 0xFFFFFFFFULL) {
        throw std::logic_error(fmt::format("argument '{}' holds a value past 32 bits", id));
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void throw_missing_argument(std::string_view id) {
    throw ReadError(fmt::format("the following required argument was not provided: {}", id));
}

void throw_missing_subcommand() {
    throw ReadError("a subcommand is required but one was not provided");
}

void throw_unrecognized_subcommand(std::string_view name) {
    throw ReadError(fmt::format("the subcommand '{}' wasn't recognized", name));
}

// The map's transparent comparator allows the lookup by string_view without building a
// std::string.
const ArgMatch* Matches::find(std::string_view id) const {
    auto it = args.find(id);
    return it == args.end() ? nullptr : &it->second;
}

const std::string& Matches::text(std::string_view id) const {
    if (const auto* v = first<std::string>(*this, id)) {
        return *v;
    }
    throw_missing_argument(id);
}

std::optional<std::string> Matches::optional_text(std::string_view id) const {
    if (const auto* v = first<std::string>(*this, id)) {
        return *v;
    }
    return std::nullopt;
}

// An absent argument gives an empty list, not an error.
std::vector<std::string> Matches::texts(std::string_view id) const {
    std::vector<std::string> out;
    if (const ArgMatch* hit = find(id)) {
        for (const Value& v : hit->values) {
            out.push_back(as<std::string>(v, id));
        }
    }
    return out;
}

const std::filesystem::path& Matches::path(std::string_view id) const {
    if (const auto* v = first<std::filesystem::path>(*this, id)) {
        return *v;
    }
    throw_missing_argument(id);
}

std::optional<std::filesystem::path> Matches::optional_path(std::string_view id) const {
    if (const auto* v = first<std::filesystem::path>(*this, id)) {
        return *v;
    }
    return std::nullopt;
}

std::uint32_t Matches::u32(std::string_view id) const {
    if (const auto* v = first<std::uint64_t>(*this, id)) {
        return narrow_u32(*v, id);
    }
    throw_missing_argument(id);
}

std::optional<std::uint32_t> Matches::optional_u32(std::string_view id) const {
    if (const auto* v = first<std::uint64_t>(*this, id)) {
        return narrow_u32(*v, id);
    }
    return std::nullopt;
}

std::uint64_t Matches::u64(std::string_view id) const {
    if (const auto* v = first<std::uint64_t>(*this, id)) {
        return *v;
    }
    throw_missing_argument(id);
}

// Signed and unsigned numbers are separate alternatives of Value, so reading an unsigned argument
// here throws instead of converting.
std::int64_t Matches::i64(std::string_view id) const {
    if (const auto* v = first<std::int64_t>(*this, id)) {
        return *v;
    }
    throw_missing_argument(id);
}

// Reads a stored true or false, unlike flag: an explicit false stays distinct from an absent
// value.
std::optional<bool> Matches::optional_bool(std::string_view id) const {
    if (const auto* v = first<bool>(*this, id)) {
        return *v;
    }
    return std::nullopt;
}

bool Matches::flag(std::string_view id) const {
    const ArgMatch* hit = find(id);
    // An untyped flag needs an entry with zero occurrences; no entry at all is an error, not
    // "off".
    if (hit == nullptr) {
        throw_missing_argument(id);
    }
    return hit->occurrences > 0;
}

std::uint8_t Matches::count(std::string_view id) const {
    const ArgMatch* hit = find(id);
    if (hit == nullptr) {
        throw_missing_argument(id);
    }
    // Clamped because a plain cast would turn 256 occurrences into 0.
    return static_cast<std::uint8_t>(hit->occurrences > 255 ? 255 : hit->occurrences);
}

// The name and the pointer both borrow from this object, which must outlive their use.
std::pair<std::string_view, const Matches*> Matches::chosen_subcommand() const {
    if (subcommand_name.empty() || !subcommand) {
        throw_missing_subcommand();
    }
    return {subcommand_name, subcommand.get()};
}

}  // namespace qorm::cli::grammar
