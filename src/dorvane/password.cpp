#include "dorvane/password.hpp"

#include "base/error.hpp"
#include "base/log.hpp"
#include "sys/random.hpp"

#include <argon2.h>

#include <fmt/format.h>

#include <vector>

namespace dorvane::password {

std::string hash_password(std::string_view password) {
    const auto salt = sys::random::bytes(16);
    std::vector<char> encoded(argon2_encodedlen(2, 19456, 1, 16, 32, Argon2_id));
    const int code = argon2_hash(2, 19456, 1, password.data(), password.size(), salt.data(), salt.size(), nullptr, 32,
                                 encoded.data(), encoded.size(), Argon2_id, ARGON2_VERSION_13);
    if (code != ARGON2_OK) {
        throw base::Error(fmt::format("hashing password failed: {}", argon2_error_message(code)));
    }
    return std::string(encoded.data());
}

bool verify_password(std::string_view password, const std::string& phc) {
    argon2_type type = Argon2_id;
    if (phc.starts_with("$argon2id$")) {
        type = Argon2_id;
    } else if (phc.starts_with("$argon2i$")) {
        type = Argon2_i;
    } else if (phc.starts_with("$argon2d$")) {
        type = Argon2_d;
    } else {
        base::log::error("dorvane::password", "stored password hash is not a valid PHC string",
                         {{"error", "unsupported algorithm"}});
        return false;
    }
    const int code = argon2_verify(phc.c_str(), password.data(), password.size(), type);
    if (code == ARGON2_OK) {
        return true;
    }
    if (code != ARGON2_VERIFY_MISMATCH) {
        base::log::error("dorvane::password", "stored password hash is not a valid PHC string",
                         {{"error", argon2_error_message(code)}});
    }
    return false;
}

}  // namespace dorvane::password
