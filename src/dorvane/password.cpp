#include "dorvane/password.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "sys/pages.hpp"
#include "sys/random.hpp"

#include <argon2.h>
#include <sodium.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <vector>

namespace dorvane::password {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields of a PHC string as libargon2 writes and reads them.
struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t m_cost = 19456;
    std::uint32_t t_cost = 2;
    std::uint32_t lanes = 1;
    Bytes salt;
    Bytes hash;
};

// Each hash works in m_cost KiB (19 MiB). Through malloc a freed block of
// that size stays with the process for the next one, per thread arena;
// mapped pages go back to the system as soon as the hash is done.
int map_work_memory(std::uint8_t** memory, std::size_t bytes) {
    try {
        *memory = static_cast<std::uint8_t*>(sys::pages::map(bytes));
        return ARGON2_OK;
    } catch (const std::exception&) {
        // libargon2 sees the null and fails with its allocation error.
        *memory = nullptr;
        return ARGON2_MEMORY_ALLOCATION_ERROR;
    }
}

void unmap_work_memory(std::uint8_t* memory, std::size_t bytes) {
    sys::pages::unmap(memory, bytes);
}

// argon2_ctx on the recorded parameters, writing into `out`; with
// `expected`, argon2_verify_ctx against it instead.
int run(const Phc& phc, std::string_view password, Bytes& out, const Bytes* expected = nullptr) {
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return ARGON2_PWD_TOO_LONG;
    argon2_context context{};
    context.out = out.data();
    context.outlen = static_cast<std::uint32_t>(out.size());
    // Without ARGON2_FLAG_CLEAR_PASSWORD the password and salt are only read.
    context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
    context.pwdlen = static_cast<std::uint32_t>(password.size());
    context.salt = const_cast<std::uint8_t*>(phc.salt.data());
    context.saltlen = static_cast<std::uint32_t>(phc.salt.size());
    context.t_cost = phc.t_cost;
    context.m_cost = phc.m_cost;
    context.lanes = phc.lanes;
    // The lanes are filled in turn on the calling worker: the output does
    // not depend on the thread count, and the pool's bound holds.
    context.threads = 1;
    context.version = phc.version;
    context.allocate_cbk = map_work_memory;
    context.free_cbk = unmap_work_memory;
    context.flags = ARGON2_DEFAULT_FLAGS;
    if (expected == nullptr) return argon2_ctx(&context, phc.type);
    return argon2_verify_ctx(&context, reinterpret_cast<const char*>(expected->data()), phc.type);
}

std::string base64(const Bytes& bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);
    return out;
}

// Unpadded standard Base64 with no stray bits, as libargon2 reads it.
std::optional<Bytes> unbase64(std::string_view text) {
    Bytes out(text.size() + 1);
    std::size_t size = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, &end,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// What argon2_hash writes: "$argon2id$v=19$m=19456,t=2,p=1$SALT$HASH".
std::string encode(const Phc& phc) {
    return fmt::format("${}$v={}$m={},t={},p={}${}${}", argon2_type2string(phc.type, 0), phc.version, phc.m_cost,
                       phc.t_cost, phc.lanes, base64(phc.salt), base64(phc.hash));
}

// Cuts `prefix` then a decimal number (digits only, no leading zero) off the
// front of `text`.
bool take_number(std::string_view& text, std::string_view prefix, std::uint32_t& value) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || (text.front() == '0' && end != text.data() + 1)) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// The strings argon2_verify accepts: a missing version is 0x10, and nothing
// may follow the hash. The parameters' lower limits are argon2_ctx's to check,
// their upper bounds out_of_bounds's.
std::optional<Phc> decode(std::string_view text) {
    Phc phc;
    if (text.starts_with("$argon2id$")) {
        phc.type = Argon2_id;
    } else if (text.starts_with("$argon2i$")) {
        phc.type = Argon2_i;
    } else if (text.starts_with("$argon2d$")) {
        phc.type = Argon2_d;
    } else {
        return std::nullopt;
    }
    text.remove_prefix(text.find('$', 1));
    phc.version = ARGON2_VERSION_10;
    if (text.starts_with("$v=") && !take_number(text, "$v=", phc.version)) return std::nullopt;
    if (!take_number(text, "$m=", phc.m_cost) || !take_number(text, ",t=", phc.t_cost) ||
        !take_number(text, ",p=", phc.lanes) || !text.starts_with('$')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const auto dollar = text.find('$');
    if (dollar == std::string_view::npos) return std::nullopt;
    auto salt = unbase64(text.substr(0, dollar));
    auto hash = unbase64(text.substr(dollar + 1));
    if (!salt || !hash) return std::nullopt;
    phc.salt = std::move(*salt);
    phc.hash = std::move(*hash);
    return phc;
}

// The stored parameters are ours to honour only within a few times the
// service's own (19456 KiB, 2 passes, 1 lane, 16-byte salt, 32-byte hash):
// a stored m=2097152 would map 2 GiB for one sign-in and t=2500000 would
// hold a worker for many seconds. The lower limits are libargon2's.
constexpr std::uint32_t max_m_cost = 65536;
constexpr std::uint32_t max_t_cost = 8;
constexpr std::uint32_t max_lanes = 4;
constexpr std::size_t max_salt_bytes = 64;
constexpr std::size_t max_hash_bytes = 128;

// Why the parameters are refused, or none when they are within bounds.
std::optional<std::string> out_of_bounds(const Phc& phc) {
    constexpr std::string_view outside = "parameters outside the accepted bounds";
    if (phc.m_cost > max_m_cost) return fmt::format("{}: memory cost above {} KiB", outside, max_m_cost);
    if (phc.t_cost > max_t_cost) return fmt::format("{}: more than {} passes", outside, max_t_cost);
    if (phc.lanes > max_lanes) return fmt::format("{}: more than {} lanes", outside, max_lanes);
    if (phc.salt.size() > max_salt_bytes) return fmt::format("{}: salt longer than {} bytes", outside, max_salt_bytes);
    if (phc.hash.size() > max_hash_bytes) return fmt::format("{}: hash longer than {} bytes", outside, max_hash_bytes);
    return std::nullopt;
}

void log_invalid(std::string_view reason) {
    base::log::error("dorvane::password", "stored password hash is not a valid PHC string", {{"error", reason}});
}

}  // namespace

std::string hash_password(std::string_view password) {
    Phc phc;
    phc.salt = sys::random::bytes(16);
    phc.hash.resize(32);
    const int code = run(phc, password, phc.hash);
    if (code == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (code != ARGON2_OK) {
        throw base::Error(fmt::format("hashing password failed: {}", argon2_error_message(code)));
    }
    return encode(phc);
}

bool verify_password(std::string_view password, const std::string& phc) {
    if (!phc.starts_with("$argon2id$") && !phc.starts_with("$argon2i$") && !phc.starts_with("$argon2d$")) {
        log_invalid("unsupported algorithm");
        return false;
    }
    const auto decoded = decode(phc);
    if (!decoded) {
        log_invalid(argon2_error_message(ARGON2_DECODING_FAIL));
        return false;
    }
    if (const auto reason = out_of_bounds(*decoded)) {
        log_invalid(*reason);
        return false;
    }
    Bytes computed(decoded->hash.size());
    const int code = run(*decoded, password, computed, &decoded->hash);
    if (code == ARGON2_OK) {
        return true;
    }
    // No answer either way: the string is sound, the memory was not there.
    if (code == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (code != ARGON2_VERIFY_MISMATCH) {
        log_invalid(argon2_error_message(code));
    }
    return false;
}

}  // namespace dorvane::password
