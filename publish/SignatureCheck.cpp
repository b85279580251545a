/*
 * Judges minisign signature files of mirror programs the way the updater does. A public key is
 * read from minisign's key file after libsodium is started. A signature is parsed and tried
 * against every key whose id it names, giving either the verified trusted fields or a short
 * problem. NamingProblem then tests those fields against the expected file name and the clock.
 * WrittenTime reads a signing time without verifying anything, and ReadableUtc formats instants
 * for messages.
 */
#include "publish/SignatureCheck.h"

#include "platform/AtomicFile.h"
#include "platform/DateTime.h"
#include "platform/MirrorRules.h"

#include <cstdio>
#include <ostream>
#include <sodium.h>

namespace publish {

std::optional<platform::SigningKey> ReadPublicKey(const std::string& path) {
    const auto text = platform::ReadWholeFile(path);
    if (!text) return std::nullopt;
    // minisign's public key file: an untrusted comment, then the key.
    const std::size_t second = text->find('\n');
    // A text with no newline is parsed whole as the key. Otherwise only what follows the first
    // newline is parsed, skipping the untrusted comment line.
    return platform::ParseSigningKey(second == std::string::npos ? *text : text->substr(second + 1));
}

std::optional<platform::SigningKey> StartWithPublicKey(const std::string& path, std::ostream& err) {
    // sodium_init returns -1 only on failure; 1 (already started) counts as success, so calling
    // this twice is harmless.
    if (sodium_init() < 0) {
        err << "hentraEn-publish: cannot start libsodium\n";
        return std::nullopt;
    }
    const auto key = ReadPublicKey(path);
    if (!key) err << "hentraEn-publish: " << path << " holds no minisign public key\n";
    return key;
}

MirrorFileVerdict JudgeMirrorFile(const std::optional<std::string>& text,
                                  const std::vector<platform::SigningKey>& keys,
                                  const platform::Digest& digest,
                                  const std::function<std::string()>& content) {
    if (!text) return {std::nullopt, "no signature"};
    std::string problem;
    const auto parsed = platform::ParseMinisig(*text, problem);
    if (!parsed) return {std::nullopt, "unreadable signature (" + problem + ")"};
    if (!parsed->Prehashed() && !parsed->Legacy()) return {std::nullopt, "unknown signature algorithm"};
    // Stays the verdict, with OtherSigner true, only when no key's id matches. A matching key that
    // fails replaces it, and its two-member initialiser resets OtherSigner to false.
    MirrorFileVerdict verdict{std::nullopt, "signed with another key", true};
    // Two keys may share an id; the signature is the one's it verifies with.
    for (const platform::SigningKey& key : keys) {
        if (parsed->Signer != key.Id) continue;
        // content() is called only for a legacy signature over the whole bytes, so a prehashed one
        // never reads the file again.
        const bool matches = parsed->Prehashed() ? platform::VerifiesDigest(*parsed, key, digest)
                                                 : platform::VerifiesContent(*parsed, key, content());
        if (!matches) {
            verdict = {std::nullopt, "does not match its signature"};
        } else if (!platform::VerifiesTrustedComment(*parsed, key)) {
            verdict = {std::nullopt, "trusted comment does not verify"};
        } else {
            // The first same-id key that verifies both the file and the trusted comment wins, with
            // an empty Problem.
            return {platform::ParseTrustedComment(parsed->TrustedComment), ""};
        }
    }
    // When several same-id keys all fail, the reason left is the last key's.
    return verdict;
}

std::string NamingProblem(const platform::TrustedFields& fields, const std::string& signedName,
                          std::int64_t now) {
    if (!fields.File || !fields.Timestamp) return "signature names no file or no time";
    if (*fields.File != signedName) return "signed for " + *fields.File;
    // The limit is inclusive: a timestamp of exactly now + FutureAllowance is still accepted.
    if (*fields.Timestamp > now + platform::FutureAllowance)
        return "signed in the future (" + ReadableUtc(*fields.Timestamp) + ")";
    return "";
}

std::optional<std::int64_t> WrittenTime(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string problem;
    const auto parsed = platform::ParseMinisig(*text, problem);
    // Nothing is verified here. An unreadable signature, or a comment without a timestamp, gives
    // nullopt.
    return parsed ? platform::ParseTrustedComment(parsed->TrustedComment).Timestamp : std::nullopt;
}

std::string ReadableUtc(std::int64_t instant) {
    const std::optional<platform::DateTime> utc = platform::UtcFromUnix(instant);
    // An instant UtcFromUnix cannot convert is shown as raw seconds instead.
    if (!utc) return std::to_string(instant) + " (seconds since 1970)";
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d UTC", utc->Year, utc->Month, utc->Day,
                  utc->Hour, utc->Minute, utc->Second);
    return text;
}

} // namespace publish
