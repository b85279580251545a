#pragma once
// The signed list of keys of one server folder: which keys may sign the folder's programs and
// catalogue (the signing keys) and which may sign the list's next version (the root keys). The
// maker's publishing tool writes it beside the programs ("keys.txt" and "keys.txt.minisig"), and
// keeps every version ever published beside it as "keys.N.txt" with "keys.N.txt.minisig" (byte
// for byte the files that were "keys.txt" then), so a client that missed versions can follow them
// from the one it knows to the newest.
//
// The format, line by line, each line ended by LF (no CR, no blank lines):
//
//   hentraEn-keys 1
//   folder ftp/64/
//   version 3
//   expires 1797120000
//   root RWQ...          (one line per root key: minisign's base64 public key)
//   signing RWQ...       (one line per signing key)
//
// The version counts from 1; the expiry is in seconds since the Unix epoch; both plain decimal
// without sign or leading zeros. At least one root key and one signing key, root lines before
// signing lines, no key twice in one kind (a key may be both a root and a signing key), at most
// KeyListMostKeys of each kind and KeyListLimit bytes in all. Parsing decodes the text once into
// these values; anything else is refused with a short reason.
//
// The list's signature is minisign's, with the trusted comment
// "timestamp:SECONDS<TAB>file:FOLDER/keys.txt<TAB>version:N": it names the folder and the version
// the list itself names, and the time it was signed. "keys.txt.minisig" may hold up to
// KeyListMostSignatures such signatures one after another, each by another key (the old and the
// new root during a hand-over, so clients that trust either follow): one that verifies suffices.
// minisign -V itself reads the first.
#include "platform/Signature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* KeyListFileName = "keys.txt";
inline constexpr std::size_t KeyListLimit = 16 * 1024;
inline constexpr std::size_t KeyListMostKeys = 32;
inline constexpr std::size_t KeyListMostSignatures = 4;
// The most bytes "keys.txt.minisig" may have.
inline constexpr std::size_t KeyListSignatureLimit = KeyListMostSignatures * 4096;

// The name version's copy keeps beside the newest: "keys.3.txt".
std::string ArchivedKeyListName(std::int64_t version);
// Whether name is the list's ("keys.txt") or a kept version's ("keys.3.txt"): a server folder's
// file that is no program.
bool KeyListName(std::string_view name);

struct ServerKeyList {
    std::string Folder; // "ftp/64/"
    std::int64_t Version = 0;
    std::int64_t Expires = 0; // seconds since the epoch
    std::vector<SigningKey> Roots;
    std::vector<SigningKey> Signing;
    bool operator==(const ServerKeyList&) const = default;
};

// The text of the list, as the publishing tool writes it.
std::string WriteServerKeyList(const ServerKeyList& list);
// The list in text; nullopt with a short reason in problem when the text is not one.
std::optional<ServerKeyList> ParseServerKeyList(std::string_view text, std::string& problem);
// The trusted comment the list's signature carries, signed at signedAt.
std::string KeyListTrustedComment(const ServerKeyList& list, std::int64_t signedAt);

// Why one version of a folder's list cannot be a link of its chain; None when it can.
enum class KeyListFault {
    None,
    Unreadable,        // the list or its signature cannot be read
    NotSignedByRoot,   // no key allowed to sign it made the signature
    SignatureMismatch, // a key with the signer's id did, but the signature does not verify
    CommentMismatch,   // the trusted comment does not verify
    AnotherFolder,     // the list or its trusted comment names another folder or file
    AnotherVersion,    // the list's version is not the one expected, or not the comment's
    NotLater,          // signed no later than the version before it
    SignedInTheFuture, // signed more than a day ahead of the local clock
};

// One version of a folder's list judged as the next link of its chain.
struct KeyListLink {
    KeyListFault Fault = KeyListFault::None;
    std::optional<ServerKeyList> List; // set when Fault is None
    std::int64_t SignedAt = 0;         // the signing time in its trusted comment
    std::string Detail;                // for the session log
};

// What the link must be: signed by one of Signers (the roots of the version before it, or for a
// chain's first link the trusted keys), in Folder ("ftp/64/"), of Version (0: any), later than
// After (the version before it's signing time; 0: none), at Now (seconds since the epoch). The
// expiry is the caller's: only the newest version of a chain must not have expired.
struct KeyListExpectation {
    std::vector<SigningKey> Signers;
    std::string Folder;
    std::int64_t Version = 0;
    std::int64_t After = 0;
    std::int64_t Now = 0;
};

KeyListLink JudgeKeyList(std::string_view text, std::string_view signatureText,
                         const KeyListExpectation& expected);

// The signatures one after another in a list's signature file, each its own text (four lines), at
// most KeyListMostSignatures; whether each can be read is the caller's.
std::vector<std::string_view> SignatureBlocks(std::string_view signatureText);

} // namespace platform
