#pragma once
// Which downloads must carry the maker's signature, and the check of one download before it may
// replace anything. Trusted public keys come from the build (HENTRA_TRUSTED_KEYS) and from the
// setting "TrustedKeys" in STANDARD (minisign's base64 keys, separated by blanks or commas).
//
// With no key at all, downloads are not checked (the session log says so once). With at least one
// key, a download is installed only when NAME.minisig beside it on the server verifies: a trusted
// key id (every trusted key with that id is tried), algorithm Ed or ED, the signature over the
// file, the global signature over the trusted comment, a trusted comment naming this very file
// with its server folder ("file:ftp/64/NAME": the URL's path below the origin, so a 32-bit build
// cannot pass for the 64-bit one) and a signing time ("timestamp:") not older than the last one
// accepted for that folder and file and not more than a day ahead of the local clock. A
// "TrustedKeys" that holds no usable key refuses every download: a broken setting must not
// quietly turn checking off.
//
// The trusted keys are roots: which keys sign a folder's files is the folder's (FolderKeys.h). A
// folder without a key list is signed by the trusted keys directly; one whose list was accepted,
// only by that list's signing keys.
#include "platform/Signature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class HttpError;
class LockedOutputFile;
} // namespace platform

enum class TrustState { Unchecked, Keys, UnusableSetting };

// Unit start (after the settings store): reads the keys of the build and the setting.
void LoadTrustedKeys();
// For tests: the keys as if the build carried buildKeys and the setting held setting.
void LoadTrustedKeys(const std::string& buildKeys, const std::string& setting);
TrustState CurrentTrust();
// The keys of the build and the setting together.
const std::vector<platform::SigningKey>& TrustedKeyList();

// Why a download or a catalogue may not be used; None when it may. ReasonText gives what the user
// reads after "Error downloading: URL: ".
enum class Refusal {
    None,
    UntrustedKey,
    UnknownAlgorithm,
    SignatureMismatch,
    CommentMismatch,
    NoFileOrTime,
    WithoutFolder,
    AnotherFile,
    SignedInTheFuture,
    OlderThanInstalled,
    Unreadable,
    NoSignature,
    SignatureTooLarge,
    SignatureUnfetched,
    NotAsListed,
    Unrecorded,
    UnusableSetting,
    WithdrawnKey,      // signed by a key the folder's newest accepted list no longer names
    KeyListReplayed,   // the server's list is older than the accepted one
    KeyListUnsigned,   // the server's list, or a link of its chain, is not signed by a root
    KeyListBroken,     // a link of the chain is missing or broken
    KeyListExpired,    // the newest list expired
    KeyListUnrecorded, // the accepted list could not be saved
};
std::string ReasonText(Refusal why);

// The outcome of one check: Why is None when the file may be installed; Timestamp is the signing
// time to record as the file's floor before it takes its place.
struct DownloadVerdict {
    Refusal Why = Refusal::None;
    std::int64_t Timestamp = 0;
    std::optional<std::int64_t> Expires; // a catalogue's "expires:"
    // The user's reason when it names more than ReasonText(Why) can (a date, a version).
    std::string Reason = {};
    bool Accepted() const { return Why == Refusal::None; }
};
// What the user reads after "Error downloading: URL: " for the verdict.
std::string ReasonText(const DownloadVerdict& verdict);
// An expiry as the user reads it: the local date, "2024-04-15".
std::string ExpiryDate(std::int64_t instant);

// The name a signature must give for the file at url: its path below the origin, decoded, without
// the leading '/' ("ftp/64/Vokta.exe").
std::string SignedName(const std::string& url);

// The signature of the file at url: url + ".minisig", at most platform::SignatureLimit bytes
// (MirrorRules.h), fetched in at most SignatureDeadlineMs in all.
std::string SignatureUrl(const std::string& url);
constexpr int SignatureDeadlineMs = 15000;

// The verdict on the download of url, whose BLAKE2b-512 digest was taken while it arrived and
// whose bytes are in part, given the signature file's text. Technical causes go to the session
// log; the refusal is a short reason for the user.
DownloadVerdict JudgeDownload(const std::string& url, const std::string& signatureText,
                              const platform::Digest& digest, const platform::LockedOutputFile& part);
// The verdict on content held in memory (a catalogue) signed as signedName ("ftp/64/catalogue.txt"):
// the same checks as a download's, the expiry left to the caller.
DownloadVerdict JudgeDownloadedText(const std::string& signedName, const std::string& signatureText,
                                    const std::string& content);
// The verdict when the signature file could not be fetched (tooLarge: it was over the limit).
DownloadVerdict RefuseUnfetchedSignature(const std::string& url, const platform::HttpError& error,
                                         bool tooLarge);

// The floor of a file (its signed name, with folder, "ftp/64/Vokta.exe"): the latest signing time
// installed for it, whichever path installed it (its own signature, or the folder's catalogue,
// which lists each file's signing time). Nothing older than the floor is installed again, so a
// server cannot steer a client from one path to the other to roll a program back.
//
// Whether a copy signed at timestamp may take the place of what was installed: not older than the
// floor (the same signing time is the same release, fetched again).
bool AboveFloor(const std::string& signedName, std::int64_t timestamp);
// Raises the floor and saves it into the settings file at once (a merge save), before the file
// takes its place: the protection must survive a crash or a kill. False, with a log line, when
// the save failed; the caller must then not install. The key in [SIGNATURES] is the name with
// every byte but a-z 0-9 . _ ~ - written %XX ("ftp%2F64%2F%44unka.exe").
bool RecordAcceptedSignature(const std::string& signedName, std::int64_t timestamp);
// The floor; nullopt when nothing was installed with a signing time.
std::optional<std::int64_t> LastAcceptedSignature(const std::string& signedName);
