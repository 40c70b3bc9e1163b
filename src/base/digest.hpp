#pragma once
// Message digests of byte strings.

#include <memory>
#include <string>
#include <string_view>

namespace base::digest {

/// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// A SHA-256 digest taken piece by piece, for bytes that are never all in
/// one place: the same as sha256_hex of the pieces joined.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    /// The digest of everything given so far, as sha256_hex writes it; the
    /// digest starts again, empty.
    std::string finish_hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace base::digest
