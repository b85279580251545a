#include "publish/SignatureCheck.h"

#include "platform/AtomicFile.h"

#include <ctime>
#include <ostream>
#include <sodium.h>

namespace publish {

std::optional<platform::SigningKey> ReadPublicKey(const std::string& path) {
    const auto text = platform::ReadWholeFile(path);
    if (!text) return std::nullopt;
    // minisign's public key file: an untrusted comment, then the key.
    const std::size_t second = text->find('\n');
    return platform::ParseSigningKey(second == std::string::npos ? *text : text->substr(second + 1));
}

std::optional<platform::SigningKey> StartWithPublicKey(const std::string& path, std::ostream& err) {
    if (sodium_init() < 0) {
        err << "hentraEn-publish: cannot start libsodium\n";
        return std::nullopt;
    }
    const auto key = ReadPublicKey(path);
    if (!key) err << "hentraEn-publish: " << path << " holds no minisign public key\n";
    return key;
}

SignatureVerdict JudgeSignature(const std::optional<std::string>& text, const platform::SigningKey& key,
                                const platform::Digest& digest, const std::function<std::string()>& content) {
    if (!text) return {std::nullopt, "no signature"};
    std::string problem;
    const auto parsed = platform::ParseMinisig(*text, problem);
    if (!parsed) return {std::nullopt, "unreadable signature (" + problem + ")"};
    if (parsed->Signer != key.Id) return {std::nullopt, "signed with another key"};
    bool matches = false;
    if (parsed->Prehashed())
        matches = platform::VerifiesDigest(*parsed, key, digest);
    else if (parsed->Legacy())
        matches = platform::VerifiesContent(*parsed, key, content());
    else
        return {std::nullopt, "unknown signature algorithm"};
    if (!matches) return {std::nullopt, "does not match its signature"};
    if (!platform::VerifiesTrustedComment(*parsed, key))
        return {std::nullopt, "trusted comment does not verify"};
    return {platform::ParseTrustedComment(parsed->TrustedComment), ""};
}

std::string NamingProblem(const platform::TrustedFields& fields, const std::string& signedName,
                          std::int64_t now) {
    if (!fields.File || !fields.Timestamp) return "signature names no file or no time";
    if (*fields.File != signedName) return "signed for " + *fields.File;
    if (*fields.Timestamp > now + Day) return "signed in the future (" + UtcText(*fields.Timestamp) + ")";
    return "";
}

std::optional<std::int64_t> WrittenTime(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string problem;
    const auto parsed = platform::ParseMinisig(*text, problem);
    return parsed ? platform::ParseTrustedComment(parsed->TrustedComment).Timestamp : std::nullopt;
}

platform::Digest DigestOf(std::string_view bytes) {
    platform::Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    return digest;
}

std::string UtcText(std::int64_t instant) {
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

} // namespace publish
