/*
 * Checks the service's one-time codes, sealing, password hashes and browser sessions against
 * outside references: published vectors, oathtool, python3-argon2 and libargon2 itself. Values
 * made by the service are checked by the reference, and values made by the reference are fed to
 * the service. The helpers at the top and between the tests run shell commands, view text as
 * bytes, decode hex and build or split PHC strings. Tests that need an installed tool are skipped
 * where it is absent. Refused input is tested down to the error text or log event, so those
 * messages are part of what must stay stable.
 */
#include "dorvane/crypto.hpp"
#include "dorvane/password.hpp"
#include "dorvane/totp.hpp"
#include "dorvane/web/session.hpp"

#include "base/error.hpp"
#include "support/captured_log.hpp"

#include <gtest/gtest.h>

#include <argon2.h>
#include <sodium.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace {

// Runs a shell command and returns its standard output without trailing line breaks. The exit
// status is dropped and a failed popen gives an empty string, so callers must judge by the text
// alone. The pipe is closed by pclose, which waits for the child, when the function returns.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    while (!out.empty() && (out.back() == '\n')) out.pop_back();
    return out;
}

// A view without a copy: the text has to outlive the span, so the result must not be kept from a
// temporary string.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Totp, RfcVectors) {
    const auto secret = bytes("12345678901234567890");
    const char* hotp[] = {"755224", "287082", "359152", "969429", "338314", "254676", "287922", "162583", "399871", "520489"};
    for (int counter = 0; counter < 10; ++counter) {
        // HOTP uses the counter directly, so code_at_step is tested here without any clock.
        EXPECT_EQ(dorvane::totp::code_at_step(secret, counter), hotp[counter]);
    }
    // Time-based codes are the same function at step time / 30. Time 59 gives step 1, hence
    // "287082" again, the second entry of the list above.
    const std::pair<std::int64_t, const char*> totp[] = {{59, "287082"},         {1111111109, "081804"},
                                                         {1111111111, "050471"}, {1234567890, "005924"},
                                                         {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& [time, code] : totp) {
        EXPECT_EQ(dorvane::totp::code_at_step(secret, dorvane::totp::step_at(time)), code);
    }
    EXPECT_EQ(dorvane::totp::step_at(59), 1);
    EXPECT_EQ(dorvane::totp::step_at(60), 2);
    // Division has to round down: -1 belongs to step -1, where C++ integer division would give 0
    // and make step 0 twice as long.
    EXPECT_EQ(dorvane::totp::step_at(-1), -1);
}

TEST(Totp, VerifyWindowAndReplayGuard) {
    const auto secret = dorvane::totp::generate_secret();
    const std::int64_t now = 1'700'000'000;
    const std::int64_t t = dorvane::totp::step_at(now);
    const auto code = [&](std::int64_t step) { return dorvane::totp::code_at_step(secret, step); };
    // Surrounding whitespace is ignored. The result is the step that matched and not just a yes,
    // so that the caller can store it and pass it as the last argument next time.
    EXPECT_EQ(dorvane::totp::verify_code(secret, " " + code(t) + "\n", now, std::nullopt), t);
    EXPECT_EQ(dorvane::totp::verify_code(secret, code(t - 1), now, std::nullopt), t - 1);
    EXPECT_EQ(dorvane::totp::verify_code(secret, code(t + 1), now, std::nullopt), t + 1);
    // The window is one step to either side of the current one, so two steps ahead is refused.
    EXPECT_EQ(dorvane::totp::verify_code(secret, code(t + 2), now, std::nullopt), std::nullopt);
    // A code counts once: a step equal to the last used one, or below it, is refused even though
    // the code is right for the current time.
    EXPECT_EQ(dorvane::totp::verify_code(secret, code(t), now, t), std::nullopt);
    EXPECT_EQ(dorvane::totp::verify_code(secret, code(t), now, t + 1), std::nullopt);
    // Five digits, seven digits, a space inside and a letter. Only the outer whitespace is
    // trimmed.
    for (const char* bad : {"12345", "1234567", "123 45", "12a456"}) {
        EXPECT_EQ(dorvane::totp::verify_code(secret, bad, now, std::nullopt), std::nullopt) << bad;
    }
    // 32 Base32 characters of 5 bits each are 160 bits, a secret of 20 bytes.
    EXPECT_EQ(dorvane::totp::base32_secret(secret).size(), 32u);
    // The first 41 characters end right after "?secret", before the random part. The colon between
    // issuer and account is escaped like the space, the slash and the at sign.
    EXPECT_EQ(dorvane::totp::otpauth_uri("a b/c", "x@y.z", secret).substr(0, 41),
              "otpauth://totp/a%20b%2Fc%3Ax%40y.z?secret");
}

TEST(Totp, OathtoolAgreesOver100Steps) {
    // run returns no status, so an empty answer from command -v is what shows that the tool is
    // absent.
    if (run("command -v oathtool").empty()) GTEST_SKIP() << "oathtool is installed by scripts/setup";
    const auto secret = dorvane::totp::generate_secret();
    const std::string base32 = dorvane::totp::base32_secret(secret);
    const std::int64_t start = 1'700'000'000;
    for (int i = 0; i < 100; ++i) {
        // The start lies 20 seconds into its step and each round adds 30, so the 100 rounds cover
        // 100 consecutive steps, each tested away from its boundary.
        const std::int64_t time = start + 30 * i;
        const std::string theirs =
            run("oathtool --totp -b -N @" + std::to_string(time) + " " + base32);
        EXPECT_EQ(dorvane::totp::code_at_step(secret, dorvane::totp::step_at(time)), theirs) << time;
    }
}

// Decodes two hex digits per byte. An odd last digit is dropped.
std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    // Written as i + 1 < size because size() - 1 would wrap around for an empty text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The XChaCha20-Poly1305 AEAD vector of the IRTF XChaCha draft (A.3.1).
TEST(Crypto, XChaChaDraftVector) {
    const std::string plaintext =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.";
    const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const auto key_bytes = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce_bytes = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    dorvane::crypto::Key key{};
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    std::array<std::uint8_t, 24> nonce{};
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    // Sealing normally picks its own nonce. The detail function takes one from outside, which a
    // fixed vector needs. A nonce must not be used twice with the same key for different texts.
    const auto sealed = dorvane::crypto::detail::seal_with_nonce(key, nonce, bytes(plaintext), aad);
    // The sealed layout is nonce, ciphertext, tag: the first line repeats the 24 nonce bytes, then
    // come as many bytes as the plaintext has, and the last line is the 16-byte tag.
    const auto expected = unhex(
        "404142434445464748494a4b4c4d4e4f5051525354555657"
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
        "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b"
        "13b52e"
        "c0875924c1c7987947deafd8780acf49");
    EXPECT_EQ(sealed, expected);
    // Without associated data the same blob opens with the sealer.
    const auto plain = dorvane::crypto::detail::seal_with_nonce(key, nonce, bytes(plaintext));
    // decrypt receives only the blob, so it takes the nonce from the front. It has no parameter
    // here for associated data, which is why the text is sealed again without any.
    const auto opened = dorvane::crypto::Crypto(key).decrypt(plain);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), plaintext);
}

TEST(Crypto, SealingHashingTokensAndPkce) {
    dorvane::crypto::Key key{};
    key[0] = 7;
    const dorvane::crypto::Crypto sealer(key);
    const auto empty = sealer.encrypt({});
    // An empty text still costs 24 bytes of nonce and 16 of tag, together 40.
    EXPECT_EQ(empty.size(), 40u);
    const auto blob = sealer.encrypt(bytes("secret"));
    // Each call draws a new nonce, so equal texts give different blobs and blobs cannot be
    // compared to find equal contents.
    EXPECT_NE(blob, sealer.encrypt(bytes("secret")));
    const auto plain = sealer.decrypt(blob);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "secret");
    auto altered = blob;
    // Flips one bit in the last byte, which belongs to the tag. decrypt has to throw and return no
    // text.
    altered.back() ^= 1;
    EXPECT_THROW(sealer.decrypt(altered), base::Error);
    try {
        // 23 bytes cannot even hold the nonce. The length has to be checked before the blob is
        // split, and the message names the size found.
        sealer.decrypt(std::vector<std::uint8_t>(23));
        // Reached only if decrypt returned. FAIL leaves the test by return, not by an exception,
        // so the handler below does not take it up.
        FAIL();
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "ciphertext too short: 23 bytes");
    }
    EXPECT_TRUE(std::string(base::error_chain(std::make_exception_ptr(base::Error("x")))[0]) == "x");

    EXPECT_EQ(dorvane::crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto token = dorvane::crypto::generate_token();
    // 32 random bytes make 43 Base64 characters without padding. The next line checks that the
    // token uses the URL alphabet and can go into a query unescaped.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
    EXPECT_TRUE(dorvane::crypto::verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                                  "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    // The same challenge with padding is refused: the comparison is with the exact unpadded text,
    // not with the decoded bytes.
    EXPECT_FALSE(dorvane::crypto::verify_pkce_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk",
                                                   "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM="));
}

TEST(Crypto, MasterKeyDecoding) {
    const std::string padded = dorvane::crypto::base64(std::vector<std::uint8_t>(32, 1));
    // 32 bytes encode to 44 characters, the last being one "=". A final line break after them is
    // accepted.
    EXPECT_NO_THROW(dorvane::crypto::decode_master_key("PELLOX_MASTER_KEY", padded + "\n"));
    try {
        // The first 43 characters hold all the key bits and lack only the "=". Padding is
        // required, and the message starts with the name passed in, so the operator sees which
        // setting is wrong.
        dorvane::crypto::decode_master_key("PELLOX_MASTER_KEY", padded.substr(0, 43));
        FAIL();
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "PELLOX_MASTER_KEY is not valid base64");
    }
    try {
        // Valid Base64 of the wrong length gets its own message, with the decoded size and without
        // the name.
        dorvane::crypto::decode_master_key("K", dorvane::crypto::base64(std::vector<std::uint8_t>(31, 1)));
        FAIL();
    } catch (const base::Error& error) {
        EXPECT_STREQ(error.what(), "master key must decode to 32 bytes, got 31");
    }
}

TEST(Password, HashesVerifyBothWaysWithPythonArgon2) {
    const std::string ours = dorvane::password::hash_password("correct horse");
    // Fixes the cost of new hashes: 19456 KiB of memory (19 MiB), two passes, one lane.
    EXPECT_TRUE(ours.starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_TRUE(dorvane::password::verify_password("correct horse", ours));
    EXPECT_FALSE(dorvane::password::verify_password("wrong", ours));
    // A string that is no hash gives false, just like a wrong password. Callers need no exception
    // handling for damaged rows.
    EXPECT_FALSE(dorvane::password::verify_password("x", "not a phc string"));
    // The import's exit status is lost in run, so it is turned into the word yes.
    if (run("/usr/bin/python3 -c 'import argon2' 2>/dev/null && echo yes") != "yes") {
        GTEST_SKIP() << "python3-argon2 is installed by scripts/setup";
    }
    // The single quotes around the hash keep the shell from expanding its $ fields. A failed
    // verification raises in Python and prints nothing to standard output, so only "True" counts
    // as success.
    EXPECT_EQ(run("/usr/bin/python3 -c 'import argon2,sys; print(argon2.PasswordHasher().verify(sys.argv[1], \"correct horse\"))' '" +
                  ours + "'"),
              "True");
    // Made with other costs than the service uses, 3 passes, 8192 KiB and 2 lanes. It can verify
    // only if the parameters are read from the string.
    const std::string theirs = run("/usr/bin/python3 -c 'import argon2; print(argon2.PasswordHasher(time_cost=3, memory_cost=8192, "
                                   "parallelism=2).hash(\"from python\"))'");
    EXPECT_TRUE(dorvane::password::verify_password("from python", theirs)) << theirs;
}

// A PHC string as libargon2 writes it.
std::string libargon2_hash(argon2_type type, std::uint32_t version, std::uint32_t t_cost, std::uint32_t m_cost,
                           std::uint32_t lanes, std::string_view password, std::span<const std::uint8_t> salt,
                           std::size_t hash_length) {
    // argon2_encodedlen counts the terminating zero too, so the buffer holds a complete C string,
    // which the return turns into a std::string.
    std::vector<char> encoded(argon2_encodedlen(t_cost, m_cost, lanes, static_cast<std::uint32_t>(salt.size()),
                                                static_cast<std::uint32_t>(hash_length), type));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The null pointer says that the raw hash is not wanted, only the
    // encoded form.
    EXPECT_EQ(argon2_hash(t_cost, m_cost, lanes, password.data(), password.size(), salt.data(), salt.size(), nullptr,
                          hash_length, encoded.data(), encoded.size(), type, static_cast<argon2_version>(version)),
              ARGON2_OK);
    return encoded.data();
}

// Splits at every $ and keeps empty fields. A PHC string starts with $, so field 0 is empty,
// followed by type, version, parameters, salt and hash: six fields, with the salt at index 4.
std::vector<std::string> dollar_fields(const std::string& phc) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = phc.find('$', start)) != std::string::npos; start = end + 1) {
        fields.push_back(phc.substr(start, end - start));
    }
    // No $ follows the last field, so the loop leaves it over. A text without any $ gives one
    // field.
    fields.push_back(phc.substr(start));
    return fields;
}

TEST(Password, NewHashesAreWhatArgon2HashWritesForTheirSalt) {
    // Covers an empty password and one with non-ASCII UTF-8, as the hash works on the bytes.
    for (const std::string password : {"correct horse", "", "p\xC3\xA4sswort \xF0\x9F\x94\x91"}) {
        const std::string ours = dorvane::password::hash_password(password);
        const auto fields = dollar_fields(ours);
        ASSERT_EQ(fields.size(), 6u) << ours;
        std::vector<std::uint8_t> salt(16);
        std::size_t size = 0;
        // With no end pointer passed, libsodium fails unless the whole field decodes, so a return
        // of 0 also rules out padding or stray characters.
        ASSERT_EQ(sodium_base642bin(salt.data(), salt.size(), fields[4].data(), fields[4].size(), nullptr, &size,
                                    nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
                  0);
        ASSERT_EQ(size, 16u);
        // The salt is new on each call, so the output cannot be known beforehand. It is read back
        // from the result, and Argon2 with the same salt and costs must then give the same string.
        EXPECT_EQ(ours, libargon2_hash(Argon2_id, ARGON2_VERSION_13, 2, 19456, 1, password, salt, 32)) << password;
        EXPECT_TRUE(dorvane::password::verify_password(password, ours));
    }
}

// Stored hashes came from argon2_hash and are checked without argon2_verify
// now: every string must get the answer argon2_verify gives it.
TEST(Password, VerifyAgreesWithArgon2VerifyOnStoredStrings) {
    const std::string password = "stored";
    const std::array<std::uint8_t, 12> salt{'s', 'a', 'l', 't', 's', 'a', 'l', 't', 's', 'a', 'l', 't'};
    // Only 64 KiB and one pass, so that the many verifications below stay quick.
    const std::string base = libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, password, salt, 32);
    const std::string old = libargon2_hash(Argon2_id, ARGON2_VERSION_10, 1, 64, 1, password, salt, 32);
    const std::string head = "$argon2id$v=19$m=64,t=1,p=1$";
    ASSERT_TRUE(base.starts_with(head)) << base;
    const std::string tail = base.substr(head.size());
    // 32 bytes take 43 characters, the last with 4 bits of hash and 2 spare zero bits. The next
    // character in the alphabet, such as B for A, sets a spare bit only. A lenient decoder would
    // still get the same 32 bytes, so this row tests that such an encoding is refused.
    std::string stray = base;
    stray.back() = stray.back() == '/' ? '+' : static_cast<char>(stray.back() + 1);
    // Replaces the first occurrence of a piece in the valid hash, so that a row differs from an
    // accepted string in one place.
    const auto edited = [&](std::string_view from, std::string_view to) {
        std::string text = base;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The upper rows vary type, version, costs and hash length and are accepted. The refused ones
    // are near misses: leading zeros, a sign, an absent or extra parameter, an empty salt or hash.
    // 4294967360 is 2^32 + 64, which would become a matching 64 if it were cut to 32 bits.
    const struct {
        std::string phc;
        bool accepted;
    } rows[] = {
        {base, true},
        {libargon2_hash(Argon2_i, ARGON2_VERSION_13, 2, 32, 2, password, salt, 16), true},
        {libargon2_hash(Argon2_d, ARGON2_VERSION_13, 1, 16, 1, password, salt, 64), true},
        {libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, password, salt, 4), true},
        {old, true},
        // A missing version is 0x10, so it matches the old hash only.
        {std::string(old).erase(old.find("$v=16"), 5), true},
        {std::string(base).erase(base.find("$v=19"), 5), false},
        {"$argon2i$" + base.substr(10), false},
        {libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, "other", salt, 32), false},
        {base + "x", false},
        {base + "=", false},
        {base + "$", false},
        {stray, false},
        {edited("m=64", "m=0064"), false},
        {edited("v=19", "v=019"), false},
        {edited("m=64", "m=+64"), false},
        {edited("m=64", "m="), false},
        {edited("m=64", "m=4294967360"), false},
        {edited("t=1", "t=0"), false},
        {edited("p=1", "p=1,keyid=AAAA"), false},
        {edited(",t=1", ""), false},
        {edited("v=19", "v=18"), false},
        {head + "$" + tail.substr(tail.find('$') + 1), false},
        {head + tail.substr(0, tail.find('$')) + "$", false},
        {head + tail.substr(0, tail.find('$')), false},
        {"$Argon2id" + base.substr(9), false},
        {"$argon2id$", false},
        {"", false},
    };
    for (const auto& row : rows) {
        // argon2_verify wants the type as an argument although the string names it. A string with
        // none of the known prefixes is tried as Argon2_i, whose decoder refuses it for its
        // beginning.
        const argon2_type type = row.phc.starts_with("$argon2id$") ? Argon2_id
                                 : row.phc.starts_with("$argon2d$") ? Argon2_d
                                                                     : Argon2_i;
        const bool theirs = argon2_verify(row.phc.c_str(), password.data(), password.size(), type) == ARGON2_OK;
        // Checks the table itself against libargon2 first, so a wrong expectation here is not
        // mistaken for a fault in verify_password.
        EXPECT_EQ(theirs, row.accepted) << row.phc;
        EXPECT_EQ(dorvane::password::verify_password(password, row.phc), row.accepted) << row.phc;
    }
}

// A stored hash is refused before any work when its parameters are beyond a
// few times the service's own: each refused row would otherwise map 2 GiB,
// run for minutes or spread over 64 lanes. Within the bounds, hashes made
// with other parameters still verify, several lanes on one thread included.
TEST(Password, StoredParametersBeyondTheBoundsAreRefusedAndLogged) {
    const std::string password = "bounded";
    const std::vector<std::uint8_t> salt(16, 's');
    // Unpadded standard Base64 of `size` bytes, as PHC strings hold them.
    const auto filled = [](std::size_t size, std::uint8_t fill) {
        // 16 bytes encode to 24 characters ending in "==", of which 22 remain.
        std::string text = dorvane::crypto::base64(std::vector<std::uint8_t>(size, fill));
        return text.erase(text.find_last_not_of('=') + 1);
    };
    // Builds a well-formed string whose hash belongs to no password. Verification would be false
    // anyway, so the tests below need the log to show that the bounds refused it.
    const auto stored = [&](std::string_view parameters, std::size_t salt_bytes, std::size_t hash_bytes) {
        return fmt::format("$argon2id$v=19${}${}${}", parameters, filled(salt_bytes, 's'), filled(hash_bytes, 'h'));
    };
    // Each row breaks a single limit, so its message is unambiguous. The closest rows are one past
    // it: 65537 KiB, 9 passes, 5 lanes, a salt of 65 bytes and a hash of 129.
    const struct {
        std::string phc;
        std::string_view error;
    } refused[] = {
        {stored("m=2097152,t=2,p=1", 16, 32), "memory cost above 65536 KiB"},
        {stored("m=65537,t=1,p=1", 16, 32), "memory cost above 65536 KiB"},
        {stored("m=19456,t=2500000,p=1", 16, 32), "more than 8 passes"},
        {stored("m=64,t=9,p=1", 16, 32), "more than 8 passes"},
        {stored("m=19456,t=2,p=64", 16, 32), "more than 4 lanes"},
        {stored("m=64,t=1,p=5", 16, 32), "more than 4 lanes"},
        {stored("m=64,t=1,p=1", 65, 32), "salt longer than 64 bytes"},
        {stored("m=64,t=1,p=1", 16, 129), "hash longer than 128 bytes"},
    };
    for (const auto& row : refused) {
        // Only the dorvane::password target is captured.
        const support::CapturedLog log("dorvane::password=trace");
        EXPECT_FALSE(dorvane::password::verify_password(password, row.phc)) << row.phc;
        const auto events = log.events();
        // Exactly one event, asserted before it is indexed. The return value is the same false as
        // for a wrong password, so the log is the only place that names the reason.
        ASSERT_EQ(events.size(), 1u) << row.phc;
        EXPECT_EQ(events[0]["level"], "ERROR") << row.phc;
        EXPECT_EQ(events[0]["fields"],
                  (nlohmann::json{{"message", "stored password hash is not a valid PHC string"},
                                  {"error", fmt::format("parameters outside the accepted bounds: {}", row.error)}}))
            << row.phc;
    }

    // The counterpart to the rows above, sitting exactly on the limits: 65536 KiB, 8 passes, 4
    // lanes, and a 64-byte salt with a 128-byte hash. The limits themselves are therefore still
    // allowed.
    const std::string accepted[] = {
        dorvane::password::hash_password(password),
        libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 65536, 1, password, salt, 32),
        libargon2_hash(Argon2_id, ARGON2_VERSION_13, 8, 64, 1, password, salt, 32),
        libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 4, password, salt, 32),
        libargon2_hash(Argon2_i, ARGON2_VERSION_13, 2, 256, 3, password, salt, 32),
        libargon2_hash(Argon2_id, ARGON2_VERSION_13, 1, 64, 1, password, std::vector<std::uint8_t>(64, 's'), 128),
    };
    for (const auto& phc : accepted) {
        const support::CapturedLog log("dorvane::password=trace");
        EXPECT_TRUE(dorvane::password::verify_password(password, phc)) << phc;
        EXPECT_FALSE(dorvane::password::verify_password("other", phc)) << phc;
        // Covers both calls above: a wrong password is an ordinary answer and must not be logged
        // as a damaged hash.
        EXPECT_TRUE(log.events().empty()) << phc;
    }
}

TEST(Session, SealOpenAndLifetimes) {
    dorvane::crypto::Key key{};
    const dorvane::web::session::SessionSigner signer(key);
    dorvane::web::session::BrowserSession pending{.pending_account_id = 4, .issued_at = 1000};
    pending.session_epoch = 2;
    const std::string token = pending.seal(signer);
    const auto opened = dorvane::web::session::BrowserSession::open(signer, token);
    EXPECT_EQ(opened.pending_account_id, 4);
    EXPECT_EQ(opened.session_epoch, 2);
    // A pending sign-in lasts 600 seconds: it still counts at 599 and is gone at exactly 600.
    EXPECT_EQ(opened.pending_account(1000 + 599), 4);
    EXPECT_EQ(opened.pending_account(1000 + 600), std::nullopt);
    const dorvane::web::session::BrowserSession signed_in{.account_id = 9, .issued_at = 1000};
    // A full session lasts 30 days, 2,592,000 seconds, and again the end itself no longer counts.
    EXPECT_EQ(signed_in.signed_in_account(1000 + 30 * 86400 - 1), 9);
    EXPECT_EQ(signed_in.signed_in_account(1000 + 30 * 86400), std::nullopt);
    // A forged issue time at either end of the range is refused, not overflowed into a fresh one.
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // At the low end, now minus the issue time does not fit in 64 bits. At highest - 59, adding
    // the 60 seconds of allowed skew would pass the maximum by one. 1061 is an ordinary value, 61
    // seconds ahead of 1000 and so just outside that skew.
    for (const std::int64_t issued_at : {lowest, lowest + 1, highest, highest - 59, std::int64_t{1061}}) {
        // Both account ids are set, so that a refusal can come only from the issue time and not
        // from an absent id.
        const dorvane::web::session::BrowserSession forged{.account_id = 9, .pending_account_id = 4, .issued_at = issued_at};
        EXPECT_EQ(forged.signed_in_account(1000), std::nullopt) << issued_at;
        EXPECT_EQ(forged.pending_account(1000), std::nullopt) << issued_at;
    }
    EXPECT_EQ(signed_in.signed_in_account(940), 9);  // a minute of clock skew

    // Expects open to throw with exactly this message. ADD_FAILURE records the failure and throws
    // nothing, so the handler does not see it.
    const auto fails = [&](const std::string& bad, const char* message) {
        try {
            (void)dorvane::web::session::BrowserSession::open(signer, bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), message);
        }
    };
    fails("abc", "malformed session token: missing signature");
    // Puts a "=" right before the dot, at the end of the payload. Padding is not accepted there,
    // and the error names the payload and not the signature.
    fails(token.substr(0, token.find('.')) + "=" + token.substr(token.find('.')), "session token payload is not valid base64url");
    fails(token + ".x", "session token signature is not valid base64url");
    const dorvane::web::session::SessionSigner other(dorvane::crypto::Key{1});
    // Well formed in both parts but signed with a different key, so only the signature comparison
    // can refuse it.
    fails(pending.seal(other), "session token signature mismatch");
    // Signed with the right key, so it passes the signature and fails on its content: a repeated
    // key is refused, where a plain JSON parse would keep one of the two values.
    fails(signer.sign(R"({"account_id":1,"account_id":2})"), "deserializing browser session");
    // An empty object is a valid session. Fields absent from the token take defaults, here epoch
    // 0, so tokens without the field still open.
    EXPECT_EQ(dorvane::web::session::BrowserSession::open(signer, signer.sign("{}")).session_epoch, 0);
}

}  // namespace
