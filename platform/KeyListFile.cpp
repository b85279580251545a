/*
 * Writes and reads a server's key list, a text of newline-ended lines: a header, a folder, a
 * version, an expiry, then root keys followed by signing keys. Parsing accepts exactly the text
 * that WriteServerKeyList would produce for the same list, and refuses anything else with a
 * reason. JudgeKeyList verifies a list against its detached signatures. It splits them into
 * four-line blocks with SignatureBlocks, rates each with Reach, and lets the furthest reach decide
 * the fault. Only after a signature verifies are the list and its trusted comment parsed and
 * compared with the expected folder, version and times, the comment having the form
 * KeyListTrustedComment builds.
 */
#include "platform/KeyListFile.h"

#include "platform/MirrorRules.h"
#include "platform/ServerCatalogue.h"

#include <algorithm>

namespace platform {

namespace {

constexpr std::string_view Header = "hentraEn-keys 1";
constexpr std::string_view FolderPrefix = "folder ";
constexpr std::string_view VersionPrefix = "version ";
constexpr std::string_view ExpiresPrefix = "expires ";
constexpr std::string_view RootPrefix = "root ";
constexpr std::string_view SigningPrefix = "signing ";

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        // Every line is expected to end in '\n', which ParseServerKeyList checks before calling,
        // so each find succeeds. Two adjacent ends give an empty view, which the key loop then
        // refuses.
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return lines;
}

// The key of a "root " or "signing " line in the form the list is written in, nothing else: one
// list has one text.
std::optional<SigningKey> ListedKey(std::string_view text) {
    const auto key = ParseSigningKey(text);
    if (!key || KeyText(*key) != text) return std::nullopt;
    return key;
}

bool Listed(const std::vector<SigningKey>& keys, const SigningKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

KeyListLink Fault(KeyListFault fault, std::string detail) {
    // A refusal carries no list and a timestamp of 0, only the fault and a readable detail.
    return {fault, std::nullopt, 0, std::move(detail)};
}

} // namespace

// Version 7 gives keys.7.txt, a name that KeyListName accepts.
std::string ArchivedKeyListName(std::int64_t version) {
    return "keys." + std::to_string(version) + ".txt";
}

bool KeyListName(std::string_view name) {
    if (name == KeyListFileName) return true;
    constexpr std::string_view prefix = "keys.", suffix = ".txt";
    // The size check needs at least one character between the prefix and the suffix, so keys..txt
    // is refused here.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return false;
    const auto version =
        PlainDecimal(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    // Version 0 is refused, in line with the lowest version that ParseServerKeyList accepts.
    return version && *version >= 1;
}

std::string WriteServerKeyList(const ServerKeyList& list) {
    // Lines are written in the order the parser demands, each ending in '\n', with every root
    // before any signing key.
    std::string text = std::string(Header) + "\n" + std::string(FolderPrefix) + list.Folder + "\n" +
                       std::string(VersionPrefix) + std::to_string(list.Version) + "\n" +
                       std::string(ExpiresPrefix) + std::to_string(list.Expires) + "\n";
    for (const SigningKey& key : list.Roots)
        text += std::string(RootPrefix) + KeyText(key) + "\n";
    for (const SigningKey& key : list.Signing)
        text += std::string(SigningPrefix) + KeyText(key) + "\n";
    return text;
}

std::optional<ServerKeyList> ParseServerKeyList(std::string_view text, std::string& problem) {
    const auto refuse = [&](std::string reason) -> std::optional<ServerKeyList> {
        problem = std::move(reason);
        return std::nullopt;
    };
    // The limit is checked before splitting, so an oversized text never becomes a vector of lines.
    if (text.size() > KeyListLimit) return refuse("larger than " + std::to_string(KeyListLimit) + " bytes");
    // Passing this check also means Lines gets text ending in '\n' and that lines[0] exists.
    if (text.empty() || text.back() != '\n') return refuse("the last line has no end");
    const std::vector<std::string_view> lines = Lines(text);
    if (lines[0] != Header) return refuse("not a key list of this version");
    // Six lines is the least: the header, folder, version and expiry lines, one root and one
    // signing key.
    if (lines.size() < 6) return refuse("too short for a folder, a version, an expiry and two keys");
    if (!lines[1].starts_with(FolderPrefix)) return refuse("no folder line");
    if (!lines[2].starts_with(VersionPrefix)) return refuse("no version line");
    if (!lines[3].starts_with(ExpiresPrefix)) return refuse("no expiry line");
    ServerKeyList list;
    list.Folder = std::string(lines[1].substr(FolderPrefix.size()));
    if (!ServerFolderPath(list.Folder)) return refuse("the folder is not a folder path");
    const auto version = PlainDecimal(lines[2].substr(VersionPrefix.size()));
    if (!version || *version < 1) return refuse("the version is not a number from 1");
    list.Version = *version;
    const auto expires = PlainDecimal(lines[3].substr(ExpiresPrefix.size()));
    // Any plain decimal is taken as the expiry; only the version has a lower bound.
    if (!expires) return refuse("the expiry is not a time");
    list.Expires = *expires;
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const bool root = lines[i].starts_with(RootPrefix);
        if (!root && !lines[i].starts_with(SigningPrefix))
            return refuse(where + "neither a root nor a signing key");
        // Once a signing key has been seen, a root line is refused, which keeps all roots before
        // all signing keys.
        if (root && !list.Signing.empty()) return refuse(where + "a root key after the signing keys");
        const auto key = ListedKey(lines[i].substr(root ? RootPrefix.size() : SigningPrefix.size()));
        if (!key) return refuse(where + "not a public key");
        std::vector<SigningKey>& kind = root ? list.Roots : list.Signing;
        // Duplicates are checked only within one kind, so the same key may be both a root and a
        // signing key.
        if (Listed(kind, *key)) return refuse(where + "a key listed twice");
        // The count is checked before the push, so each kind holds at most KeyListMostKeys keys.
        if (kind.size() == KeyListMostKeys)
            return refuse(where + "more than " + std::to_string(KeyListMostKeys) + " keys of a kind");
        kind.push_back(*key);
    }
    if (list.Roots.empty()) return refuse("no root key");
    if (list.Signing.empty()) return refuse("no signing key");
    return list;
}

std::string KeyListTrustedComment(const ServerKeyList& list, std::int64_t signedAt) {
    // The file part joins the folder with KeyListFileName, the same value that JudgeKeyList
    // compares with expected.Folder plus KeyListFileName.
    return "timestamp:" + std::to_string(signedAt) + "\tfile:" + list.Folder + KeyListFileName +
           "\tversion:" + std::to_string(list.Version);
}

std::vector<std::string_view> SignatureBlocks(std::string_view text) {
    std::vector<std::string_view> blocks;
    // Blocks beyond KeyListMostSignatures are never looked at.
    while (!text.empty() && blocks.size() < KeyListMostSignatures) {
        std::size_t end = 0;
        // Each block takes up to four lines; the last one may be shorter or lack a final '\n'.
        // Eight lines give two blocks of four.
        for (int line = 0; line < 4 && end < text.size(); ++line) {
            const std::size_t lineEnd = text.find('\n', end);
            end = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
        }
        blocks.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return blocks;
}

// How far one signature got with the signers; the furthest of all the file's signatures counts.
enum class SignatureReach { Unreadable, NoSigner, Mismatch, CommentMismatch, Verified };

SignatureReach Reach(const Minisig& signature, std::string_view text, const Digest& digest,
                     const std::vector<SigningKey>& signers) {
    // A signature that is neither prehashed nor legacy stops here, whoever signed it.
    if (!signature.Prehashed() && !signature.Legacy()) return SignatureReach::Unreadable;
    SignatureReach reach = SignatureReach::NoSigner;
    for (const SigningKey& key : signers) {
        // Only keys whose Id matches the signer are tried. Several keys may share an Id, so the
        // loop goes on after a mismatch.
        if (key.Id != signature.Signer) continue;
        const bool verified = signature.Prehashed() ? VerifiesDigest(signature, key, digest)
                                                    : VerifiesContent(signature, key, text);
        if (!verified) {
            // std::max keeps a CommentMismatch from an earlier key from being lowered back to
            // Mismatch.
            reach = std::max(reach, SignatureReach::Mismatch);
            continue;
        }
        // The first key that verifies both the signature and its comment ends the search.
        if (VerifiesTrustedComment(signature, key)) return SignatureReach::Verified;
        reach = SignatureReach::CommentMismatch;
    }
    return reach;
}

// The checks in their order: a signature that verifies before anything the signed text or
// comment says.
KeyListLink JudgeKeyList(std::string_view text, std::string_view signatureText,
                         const KeyListExpectation& expected) {
    // The digest is computed once and shared by every prehashed signature.
    const Digest digest = DigestOf(text);
    SignatureReach best = SignatureReach::Unreadable;
    std::optional<Minisig> signature;
    // problem holds the latest reason: ParseMinisig replaces it when a block cannot be read, and
    // an unknown algorithm overrides that.
    std::string problem = "no signature";
    for (const std::string_view block : SignatureBlocks(signatureText)) {
        auto parsed = ParseMinisig(block, problem);
        if (!parsed) continue;
        const SignatureReach reach = Reach(*parsed, text, digest, expected.Signers);
        if (reach == SignatureReach::Unreadable) problem = "an unknown signature algorithm";
        best = std::max(best, reach);
        // Only a verified signature is kept, and its trusted comment is the one checked below.
        if (reach == SignatureReach::Verified) {
            signature = std::move(parsed);
            break;
        }
    }
    // The furthest reach over all blocks picks the fault. For example, one block from an unlisted
    // key and one whose signature does not match report SignatureMismatch.
    switch (best) {
    case SignatureReach::Unreadable:
        return Fault(KeyListFault::Unreadable, "its signature: " + problem);
    case SignatureReach::NoSigner:
        return Fault(KeyListFault::NotSignedByRoot, "signed by a key that may not sign it");
    case SignatureReach::Mismatch:
        return Fault(KeyListFault::SignatureMismatch, "the signature does not match");
    case SignatureReach::CommentMismatch:
        return Fault(KeyListFault::CommentMismatch, "the trusted comment does not match");
    case SignatureReach::Verified:
        break;
    }

    // The text is parsed only after a signature over it has verified. best is Verified only when
    // the loop stored that signature, so signature holds a value from here on.
    auto list = ParseServerKeyList(text, problem);
    if (!list) return Fault(KeyListFault::Unreadable, problem);
    const TrustedFields fields = ParseTrustedComment(signature->TrustedComment);
    if (!fields.Timestamp || !fields.File || !fields.Version)
        return Fault(KeyListFault::Unreadable,
                     "the trusted comment names no time, file or version: " + signature->TrustedComment);
    // The folder must match both in the list and in the signed comment, so a list is accepted only
    // for the folder it was signed for.
    if (list->Folder != expected.Folder || *fields.File != expected.Folder + KeyListFileName)
        return Fault(KeyListFault::AnotherFolder,
                     "it is the list of " + *fields.File + " (" + list->Folder + ")");
    // The signed version must equal the listed one, and an expected.Version of 0 accepts any
    // version.
    if (*fields.Version != list->Version || (expected.Version != 0 && list->Version != expected.Version))
        return Fault(KeyListFault::AnotherVersion, "version " + std::to_string(list->Version) +
                                                       ", signed as " + std::to_string(*fields.Version) +
                                                       ", expected " + std::to_string(expected.Version));
    // The timestamp must be strictly later than expected.After; one equal to it is refused.
    if (*fields.Timestamp <= expected.After)
        return Fault(KeyListFault::NotLater, "signed at " + std::to_string(*fields.Timestamp) +
                                                 ", not after " + std::to_string(expected.After));
    // A timestamp up to FutureAllowance ahead of Now is tolerated.
    if (*fields.Timestamp > expected.Now + FutureAllowance)
        return Fault(KeyListFault::SignedInTheFuture, "signed at " + std::to_string(*fields.Timestamp));
    return {KeyListFault::None, std::move(list), *fields.Timestamp, {}};
}

} // namespace platform
