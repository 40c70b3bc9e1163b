#pragma once
// Argon2id password hashes as PHC strings. Both calls are CPU- and
// memory-heavy: run them on the compute pool (Runtime::compute), not on the
// blocking pool the store uses.

#include <string>
#include <string_view>

namespace dorvane::password {

/// "$argon2id$v=19$m=19456,t=2,p=1$SALT$HASH" with a fresh 16-byte salt.
/// Throws std::bad_alloc when the work memory cannot be had.
std::string hash_password(std::string_view password);
/// Recomputes with the parameters the string records; an unparsable string,
/// or one whose parameters are beyond a few times the service's own, logs an
/// error event and counts as a mismatch. Throws std::bad_alloc when the work
/// memory cannot be had, which tells nothing of the password.
bool verify_password(std::string_view password, const std::string& phc);

}  // namespace dorvane::password
