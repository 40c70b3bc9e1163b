/*
 * Turns bytes into lowercase hex SHA-256 digests, in one OpenSSL call or piece by piece through an
 * EVP context. The context is started on construction and again after each finish, so one object
 * can serve several digests in turn. Both paths end in hex_of.
 */
#include "base/digest.hpp"

#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/error.hpp"

namespace base::digest {

namespace {

[[noreturn]] void fail() { throw base::Error("OpenSSL could not take a SHA-256 digest"); }

std::string hex_of(const unsigned char* digest, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High four bits first: 0xa5 becomes "a5".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return hex_of(digest.data(), digest.size());
}

struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};

    void start() {
        // A null evp means its allocation failed, so it is tested before OpenSSL uses it.
        if (!evp || EVP_DigestInit_ex(evp.get(), EVP_sha256(), nullptr) != 1) fail();
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { context_->start(); }

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()) != 1) {
        fail();
    }
}

std::string Sha256::finish_hex() {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_->evp.get(), digest.data(), &size) != 1) fail();
    // A finalised context must be initialised again before it takes more bytes.
    context_->start();
    return hex_of(digest.data(), size);
}

}  // namespace base::digest
