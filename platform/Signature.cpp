#include "platform/Signature.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <sodium.h>
#include <stdexcept>

namespace platform {

namespace {

void SodiumInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    });
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

constexpr std::string_view Base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Exactly size bytes of standard base64 (with padding); nullopt for anything else. minisign
// ignores the unused low bits of the last character before the padding, which libsodium refuses
// when set: they are cleared first, so that what minisign takes is taken here too.
std::optional<std::vector<unsigned char>> Base64Exactly(std::string_view text, std::size_t size) {
    // Decoding more than size bytes would be refused anyway; the bound keeps a huge line cheap.
    if (text.size() > sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)) return std::nullopt;
    std::string canonical(text);
    const std::size_t padding = canonical.ends_with("==") ? 2 : canonical.ends_with('=') ? 1 : 0;
    if (padding > 0 && canonical.size() > padding) {
        char& last = canonical[canonical.size() - padding - 1];
        const std::size_t value = Base64Alphabet.find(last);
        if (value != std::string_view::npos) last = Base64Alphabet[value & (padding == 2 ? 0x30 : 0x3C)];
    }
    std::vector<unsigned char> bytes(size);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), canonical.data(), canonical.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (end != canonical.data() + canonical.size() || length != size) return std::nullopt;
    return bytes;
}

// minisign reads each of the first three lines whole into a buffer of fixed size: a line that
// does not fit with its LF, has no LF or holds a NUL is refused, and a line ends at its first CR.
// A capacity counts the terminating NUL, as minisign's buffers do (found by trying minisign -V).
std::optional<std::string_view> LeadingLine(std::string_view& text, std::size_t capacity) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos || lf + 2 > capacity) return std::nullopt;
    const std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf + 1);
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    return line.substr(0, line.find('\r'));
}

constexpr std::size_t CommentCapacity = 1024;
constexpr std::size_t SignatureLineCapacity = 100 + 3; // the base64 of 74 bytes, CR, LF, NUL
constexpr std::size_t TrustedCommentCapacity = 8192;

constexpr std::string_view TrustedPrefix = "trusted comment: ";
constexpr std::string_view UntrustedPrefix = "untrusted comment: ";

} // namespace

std::string KeyText(const SigningKey& key) {
    SodiumInit();
    std::array<unsigned char, 42> bytes{'E', 'd'};
    std::copy(key.Id.begin(), key.Id.end(), bytes.begin() + 2);
    std::copy(key.Key.begin(), key.Key.end(), bytes.begin() + 10);
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

std::optional<SigningKey> ParseSigningKey(std::string_view base64) {
    SodiumInit();
    const auto bytes = Base64Exactly(Trim(base64), 42);
    if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    SigningKey key;
    std::copy_n(bytes->begin() + 2, key.Id.size(), key.Id.begin());
    std::copy_n(bytes->begin() + 10, key.Key.size(), key.Key.begin());
    return key;
}

KeyList ParseKeyList(std::string_view text) {
    KeyList list;
    while (!text.empty()) {
        const std::size_t start = text.find_first_not_of(" \t\r\n,");
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const std::size_t end = std::min(text.find_first_of(" \t\r\n,"), text.size());
        const std::string_view token = text.substr(0, end);
        text.remove_prefix(end);
        if (auto key = ParseSigningKey(token))
            list.Keys.push_back(*key);
        else
            list.Unusable.emplace_back(token.substr(0, 64));
    }
    return list;
}

// Read exactly as "minisign -V" reads a signature file: four lines, and nothing after them is
// looked at; the last ends at its first CR, LF or NUL, with or without a line end. Blanks are
// kept: around a base64 line they make it unreadable, in the trusted comment they were signed.
std::optional<Minisig> ParseMinisig(std::string_view text, std::string& problem) {
    SodiumInit();
    const auto untrusted = LeadingLine(text, CommentCapacity);
    const auto signatureLine = untrusted ? LeadingLine(text, SignatureLineCapacity) : std::nullopt;
    const auto trusted = signatureLine ? LeadingLine(text, TrustedCommentCapacity) : std::nullopt;
    if (!trusted || !untrusted->starts_with(UntrustedPrefix) || !trusted->starts_with(TrustedPrefix)) {
        problem = "not a minisign signature";
        return std::nullopt;
    }
    const std::string_view globalLine = text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
    const auto signature = Base64Exactly(*signatureLine, 74);
    const auto global = Base64Exactly(globalLine, 64);
    if (!signature || !global) {
        problem = "signature cannot be read";
        return std::nullopt;
    }
    Minisig parsed;
    std::copy_n(signature->begin(), 2, parsed.Algorithm.begin());
    std::copy_n(signature->begin() + 2, parsed.Signer.size(), parsed.Signer.begin());
    std::copy_n(signature->begin() + 10, parsed.Signature.size(), parsed.Signature.begin());
    parsed.TrustedComment = std::string(trusted->substr(TrustedPrefix.size()));
    std::copy(global->begin(), global->end(), parsed.GlobalSignature.begin());
    return parsed;
}

Digest DigestOf(std::string_view bytes) {
    Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    return digest;
}

bool VerifiesDigest(const Minisig& signature, const SigningKey& key, const Digest& digest) {
    SodiumInit();
    return crypto_sign_verify_detached(signature.Signature.data(), digest.data(), digest.size(), key.Key.data()) ==
           0;
}

bool VerifiesContent(const Minisig& signature, const SigningKey& key, std::string_view content) {
    SodiumInit();
    return crypto_sign_verify_detached(signature.Signature.data(),
                                       reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                       key.Key.data()) == 0;
}

bool VerifiesTrustedComment(const Minisig& signature, const SigningKey& key) {
    SodiumInit();
    std::string message(signature.Signature.begin(), signature.Signature.end());
    message += signature.TrustedComment;
    return crypto_sign_verify_detached(signature.GlobalSignature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key.Key.data()) == 0;
}

namespace {

std::optional<std::int64_t> Seconds(std::string_view digits) {
    std::int64_t value = 0;
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || rest != digits.data() + digits.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

// A field given twice is read as unreadable: which of the two was meant cannot be told.
TrustedFields ParseTrustedComment(std::string_view comment) {
    TrustedFields fields;
    int timestamps = 0;
    int files = 0;
    int expiries = 0;
    int versions = 0;
    for (;;) {
        const std::size_t end = std::min(comment.find('\t'), comment.size());
        const std::string_view field = comment.substr(0, end);
        if (field.starts_with("timestamp:") && ++timestamps == 1) fields.Timestamp = Seconds(field.substr(10));
        if (field.starts_with("file:") && ++files == 1) fields.File = std::string(field.substr(5));
        if (field.starts_with("expires:") && ++expiries == 1) fields.Expires = Seconds(field.substr(8));
        if (field.starts_with("version:") && ++versions == 1) fields.Version = Seconds(field.substr(8));
        if (end == comment.size()) break;
        comment.remove_prefix(end + 1);
    }
    if (timestamps > 1) fields.Timestamp.reset();
    if (files > 1) fields.File.reset();
    if (expiries > 1) fields.Expires.reset();
    if (versions > 1) fields.Version.reset();
    return fields;
}

} // namespace platform
