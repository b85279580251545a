#pragma once
// Minisign's signature format over libsodium's Ed25519 and BLAKE2b: the makers sign each program
// with the standard minisign tool, and the updater checks the result here.
//
// A public key is the base64 text of 42 bytes: "Ed", an 8-byte key id, the 32-byte Ed25519 key.
// A ".minisig" file has four lines: an untrusted comment; base64 of 74 bytes (the algorithm,
// "Ed" over the file itself or "ED" over its BLAKE2b-512 hash; the key id; the 64-byte
// signature); "trusted comment: " and its text; base64 of the 64-byte global signature over the
// signature followed by the trusted comment's text. Parsing decodes outside text once into these
// values; the checks below only compare and verify.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using KeyId = std::array<unsigned char, 8>;
using Digest = std::array<unsigned char, 64>; // BLAKE2b-512

struct SigningKey {
    KeyId Id{};
    std::array<unsigned char, 32> Key{};
    bool operator==(const SigningKey&) const = default;
};

// The key in its base64 text (blanks around it ignored); nullopt when the text is not one.
std::optional<SigningKey> ParseSigningKey(std::string_view base64);

// The key's base64 text, as minisign writes it in a ".pub" file.
std::string KeyText(const SigningKey& key);

// Keys separated by blanks or commas: the usable ones, and each token that is not a key.
struct KeyList {
    std::vector<SigningKey> Keys;
    std::vector<std::string> Unusable;
};
KeyList ParseKeyList(std::string_view text);

struct Minisig {
    std::array<char, 2> Algorithm{}; // "Ed" or "ED" when usable; anything else is kept to be refused
    KeyId Signer{};
    std::array<unsigned char, 64> Signature{};
    std::string TrustedComment; // the text after "trusted comment: ", without the line end
    std::array<unsigned char, 64> GlobalSignature{};

    bool Prehashed() const { return Algorithm[0] == 'E' && Algorithm[1] == 'D'; }
    bool Legacy() const { return Algorithm[0] == 'E' && Algorithm[1] == 'd'; }
};

// The signature file's text, read exactly as "minisign -V" reads it (its first four lines; CR LF or
// LF ends; blanks around a base64 line make it unreadable); nullopt with a short reason in problem
// when minisign would not read it either.
std::optional<Minisig> ParseMinisig(std::string_view text, std::string& problem);

// The BLAKE2b-512 digest of bytes held in memory (a catalogue).
Digest DigestOf(std::string_view bytes);

// The signature verifies over the file's BLAKE2b-512 digest ("ED").
bool VerifiesDigest(const Minisig& signature, const SigningKey& key, const Digest& digest);
// The signature verifies over the file's bytes themselves ("Ed").
bool VerifiesContent(const Minisig& signature, const SigningKey& key, std::string_view content);
// The global signature verifies over the signature and the trusted comment.
bool VerifiesTrustedComment(const Minisig& signature, const SigningKey& key);

// The fields of a trusted comment ("timestamp:SECONDS<TAB>file:NAME<TAB>hashed"; a catalogue's
// also "expires:SECONDS", a key list's "version:N"), each nullopt when the comment has none, an
// unreadable one or two.
struct TrustedFields {
    std::optional<std::int64_t> Timestamp;
    std::optional<std::string> File;
    std::optional<std::int64_t> Expires;
    std::optional<std::int64_t> Version;
};
TrustedFields ParseTrustedComment(std::string_view comment);

} // namespace platform
