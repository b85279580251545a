/*
 * Decides whether a downloaded file or an in-memory text may be used, by checking its minisign
 * signature against the signing keys of its folder, and keeps the per-file floors of accepted
 * signing times in the settings. JudgeDownload and JudgeDownloadedText parse the signature and
 * hand it to Check, which runs the key, signature, trusted-comment, name, clock and floor checks
 * in a fixed order and stops at the first refusal. LoadTrustedKeys fills the module's shared Trust
 * and TrustedKeys, which CurrentTrust and TrustedKeyList then return. RecordAcceptedSignature
 * raises the floor that Check reads through AboveFloor and LastAcceptedSignature.
 */
#include "download/Verification.h"

#include "download/FolderKeys.h"
#include "platform/DateTime.h"
#include "platform/HttpClient.h"
#include "platform/LockedOutputFile.h"
#include "platform/MirrorRules.h"
#include "platform/Url.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <stdexcept>

namespace {

// The setting's name also appears in log lines and in the UnusableSetting reason, so renaming it
// changes what the user reads.
const char* const TrustedKeysSetting = "TrustedKeys";
// Section of the settings that holds each file's floor, keyed by ExactSettingsKey of its signed
// name.
const char* const AcceptedSection = "SIGNATURES";

// Shared by every check; stays Unchecked until LoadTrustedKeys runs.
TrustState Trust = TrustState::Unchecked;
// The build's keys first, then the setting's; rebuilt whole on each load, never appended to.
std::vector<platform::SigningKey> TrustedKeys;

// Logs the technical detail but leaves Reason empty, so ReasonText(verdict) falls back to
// ReasonText(why); the timestamp is 0 and there is no expiry.
DownloadVerdict Refuse(const std::string& name, Refusal why, const std::string& detail = {}) {
    LogProc("Signature of " + name + " refused: " + ReasonText(why) +
            (detail.empty() ? "" : " (" + detail + ")"));
    return {why, 0, std::nullopt};
}

// A key-list problem carries its own reason for the user, so it is copied into Reason.
DownloadVerdict Refuse(const std::string& name, const KeyListProblem& problem) {
    LogProc("Signature of " + name + " refused: " + KeyListReason(problem));
    return {problem.Why, 0, std::nullopt, KeyListReason(problem)};
}

// The order is a ranking: CheckWithKeys keeps the highest outcome it saw, and RefuseUnknownSigner
// compares against CommentMismatch, so reordering these changes verdicts.
enum class KeyCheck { NoKey, Mismatch, CommentMismatch, Verified };

// Whether a legacy ("Ed") signature verifies over the signed bytes themselves.
using ContentCheck = std::function<bool(const platform::Minisig&, const platform::SigningKey&)>;

// Compares key ids only and verifies nothing; it tells an unknown signer apart from a bad
// signature.
bool HasKeyOf(const std::vector<platform::SigningKey>& keys, const platform::Minisig& signature) {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const platform::SigningKey& key) { return key.Id == signature.Signer; });
}

// Key ids are 8 bytes the maker cannot choose: two keys may share one, and the verdict must not
// depend on their order, so every key with the signer's id is tried.
KeyCheck CheckWithKeys(const std::vector<platform::SigningKey>& keys, const platform::Minisig& signature,
                       const platform::Digest& digest, const ContentCheck& legacyVerifies) {
    // Example: two keys share the signer's id; one fails the signature and the other matches it
    // but not the comment. The result is CommentMismatch in either order, because std::max never
    // lets Mismatch replace it.
    KeyCheck best = KeyCheck::NoKey;
    for (const platform::SigningKey& key : keys) {
        if (key.Id != signature.Signer) continue;
        // A prehashed signature is checked against the digest taken on arrival; a legacy one calls
        // back so the signed bytes are read only when needed.
        const bool matches = signature.Prehashed() ? platform::VerifiesDigest(signature, key, digest)
                                                   : legacyVerifies(signature, key);
        if (!matches) {
            best = std::max(best, KeyCheck::Mismatch);
            continue;
        }
        // Verified ranks highest, so the remaining keys need not be tried.
        if (platform::VerifiesTrustedComment(signature, key)) return KeyCheck::Verified;
        best = KeyCheck::CommentMismatch;
    }
    return best;
}

// A signer the folder's keys do not name: a key the maker withdrew says so, whatever it signed;
// any other is explained by the server's list when that could not be followed.
DownloadVerdict RefuseUnknownSigner(const std::string& name, const FolderSigners& signers,
                                    const platform::Minisig& signature, const platform::Digest& digest,
                                    const ContentCheck& legacyVerifies) {
    // A signature of an unknown algorithm cannot be tested against withdrawn keys, so it goes
    // straight to the other reasons.
    const bool usable = signature.Prehashed() || signature.Legacy();
    // CommentMismatch is enough: the file's signature matched a withdrawn key even if its comment
    // did not.
    if (usable &&
        CheckWithKeys(signers.Withdrawn, signature, digest, legacyVerifies) >= KeyCheck::CommentMismatch)
        return Refuse(name, Refusal::WithdrawnKey);
    if (signers.Problem.Why != Refusal::None) return Refuse(name, signers.Problem);
    return Refuse(name, Refusal::UntrustedKey);
}

// The checks in their order, once the signature file is at hand.
DownloadVerdict Check(const std::string& name, const platform::Minisig& signature,
                      const platform::Digest& digest, const ContentCheck& legacyVerifies) {
    // A blocked folder refuses before any key is looked at.
    const FolderSigners signers = SignersFor(FolderOfSignedName(name));
    if (signers.Blocked.Why != Refusal::None) return Refuse(name, signers.Blocked);
    // The signer is checked before the algorithm, so an unknown signer is reported as such even
    // when its algorithm is also unknown.
    if (!HasKeyOf(signers.Signing, signature))
        return RefuseUnknownSigner(name, signers, signature, digest, legacyVerifies);
    if (!signature.Prehashed() && !signature.Legacy()) return Refuse(name, Refusal::UnknownAlgorithm);
    switch (CheckWithKeys(signers.Signing, signature, digest, legacyVerifies)) {
    case KeyCheck::NoKey:
        return Refuse(name, Refusal::UntrustedKey);
    case KeyCheck::Mismatch:
        return Refuse(name, Refusal::SignatureMismatch);
    case KeyCheck::CommentMismatch:
        return Refuse(name, Refusal::CommentMismatch);
    case KeyCheck::Verified:
        break;
    }
    // Parsed only once the comment has verified, so these fields come from signed text.
    const platform::TrustedFields fields = platform::ParseTrustedComment(signature.TrustedComment);
    if (!fields.File || !fields.Timestamp)
        return Refuse(name, Refusal::NoFileOrTime, signature.TrustedComment);
    // A bare name fits the 32-bit and the 64-bit build alike.
    if (fields.File->find('/') == std::string::npos)
        return Refuse(name, Refusal::WithoutFolder, *fields.File);
    // Exact comparison with the decoded path below the origin, so the same file name in another
    // folder is refused.
    if (*fields.File != name) return Refuse(name, Refusal::AnotherFile, *fields.File);
    // The allowance absorbs a local clock that runs behind the signer's.
    if (*fields.Timestamp > platform::UnixNow() + platform::FutureAllowance)
        return Refuse(name, Refusal::SignedInTheFuture, std::to_string(*fields.Timestamp));
    // AboveFloor fails only when a floor exists, so the dereference in the message always has a
    // value.
    if (!AboveFloor(name, *fields.Timestamp))
        return Refuse(name, Refusal::OlderThanInstalled,
                      std::to_string(*fields.Timestamp) + " < " +
                          std::to_string(*LastAcceptedSignature(name)));
    // The caller must record this timestamp with RecordAcceptedSignature before installing;
    // Expires is passed through for a catalogue.
    return {Refusal::None, *fields.Timestamp, fields.Expires};
}

} // namespace

void LoadTrustedKeys() {
    // The settings store must already be open, since the setting is read here.
    LoadTrustedKeys(HENTRA_TRUSTED_KEYS, ReadSettingString(TrustedKeysSetting));
}

// Example: build keys with one key and a setting holding only "xyz" give UnusableSetting, which
// refuses everything; a setting holding one good and one bad token gives Keys and only logs the
// bad one.
void LoadTrustedKeys(const std::string& buildKeys, const std::string& setting) {
    const platform::KeyList built = platform::ParseKeyList(buildKeys);
    const platform::KeyList configured = platform::ParseKeyList(setting);
    TrustedKeys = built.Keys;
    TrustedKeys.insert(TrustedKeys.end(), configured.Keys.begin(), configured.Keys.end());
    // Another root may lead another way through a folder's lists.
    ForgetSettledKeys();
    for (const std::string& token : configured.Unusable)
        LogProc(std::string(TrustedKeysSetting) + ": not a public key: " + token);
    // This case is tested before the empty case, so a broken setting never counts as checking
    // turned off.
    if (!configured.Unusable.empty() && configured.Keys.empty()) {
        Trust = TrustState::UnusableSetting;
        LogProc(std::string(TrustedKeysSetting) + " holds no usable public key: every download is refused");
    } else if (TrustedKeys.empty()) {
        Trust = TrustState::Unchecked;
        LogProc("Downloads are not verified: no trusted public key is configured");
    } else {
        Trust = TrustState::Keys;
    }
}

TrustState CurrentTrust() {
    return Trust;
}

const std::vector<platform::SigningKey>& TrustedKeyList() {
    return TrustedKeys;
}

// Each refusal maps to the short text the user reads; None gives the empty string.
std::string ReasonText(Refusal why) {
    switch (why) {
    case Refusal::None:
        return "";
    case Refusal::UntrustedKey:
        return "signed with a key that is not trusted";
    case Refusal::UnknownAlgorithm:
        return "unknown signature algorithm";
    case Refusal::SignatureMismatch:
        return "signature does not match";
    case Refusal::CommentMismatch:
        return "trusted comment does not match";
    case Refusal::NoFileOrTime:
        return "signature names no file or no time";
    case Refusal::WithoutFolder:
        return "signed without its folder";
    case Refusal::AnotherFile:
        return "signed for another file";
    case Refusal::SignedInTheFuture:
        return "signed in the future";
    case Refusal::OlderThanInstalled:
        return "older than the installed version";
    case Refusal::Unreadable:
        return "signature cannot be read";
    case Refusal::NoSignature:
        return "no signature on the server";
    case Refusal::SignatureTooLarge:
        return "signature file too large";
    case Refusal::SignatureUnfetched:
        return "signature could not be fetched";
    case Refusal::NotAsListed:
        return "does not match the catalogue";
    case Refusal::Unrecorded:
        return "the signing time could not be recorded";
    case Refusal::UnusableSetting:
        return std::string("the setting ") + TrustedKeysSetting + " holds no usable public key";
    case Refusal::WithdrawnKey:
        return "signed by a key the maker withdrew";
    case Refusal::KeyListReplayed:
        return "the server's key list is older than the one accepted";
    case Refusal::KeyListUnsigned:
        return "a key list that no trusted key signed";
    case Refusal::KeyListBroken:
        return "the server's key lists cannot be followed";
    case Refusal::KeyListExpired:
        return "the server's key list expired";
    case Refusal::KeyListUnrecorded:
        return "the server's key list could not be recorded";
    }
    // Reached only for a value the enum does not name.
    return "refused";
}

std::string ReasonText(const DownloadVerdict& verdict) {
    return verdict.Reason.empty() ? ReasonText(verdict.Why) : verdict.Reason;
}

// Uses the local time zone through localtime_r; a YYYY-MM-DD date fits easily in 32 bytes.
std::string ExpiryDate(std::int64_t instant) {
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return date;
}

std::string SignedName(const std::string& url) {
    return platform::DecodedPathBelowOrigin(url);
}

std::string SignatureUrl(const std::string& url) {
    return url + ".minisig";
}

DownloadVerdict RefuseUnfetchedSignature(const std::string& url, const platform::HttpError& error,
                                         bool tooLarge) {
    // 404 and 410 mean the server has no signature; tooLarge wins over both, and any other status
    // counts as unfetched.
    const bool missing = error.Status() == 404 || error.Status() == 410;
    const Refusal why = tooLarge  ? Refusal::SignatureTooLarge
                        : missing ? Refusal::NoSignature
                                  : Refusal::SignatureUnfetched;
    return Refuse(SignedName(url), why, error.what());
}

DownloadVerdict JudgeDownload(const std::string& url, const std::string& signatureText,
                              const platform::Digest& digest, const platform::LockedOutputFile& part) {
    const std::string name = SignedName(url);
    // A URL whose path cannot be read has no name to compare, so it is refused under the URL
    // itself.
    if (name.empty()) return Refuse(url, Refusal::AnotherFile, "the URL's path cannot be read");
    std::string problem;
    const auto signature = platform::ParseMinisig(signatureText, problem);
    if (!signature) return Refuse(name, Refusal::Unreadable, problem);
    // The legacy callback reads the part's bytes through InspectContents, only when the signature
    // is not prehashed.
    return Check(name, *signature, digest,
                 [&](const platform::Minisig& legacy, const platform::SigningKey& key) {
                     return part.InspectContents([&](std::string_view content) {
                         return platform::VerifiesContent(legacy, key, content);
                     });
                 });
}

// The caller's signed name is used as given, and the digest is computed here from the content.
DownloadVerdict JudgeDownloadedText(const std::string& signedName, const std::string& signatureText,
                                    const std::string& content) {
    std::string problem;
    const auto signature = platform::ParseMinisig(signatureText, problem);
    if (!signature) return Refuse(signedName, Refusal::Unreadable, problem);
    return Check(signedName, *signature, platform::DigestOf(content),
                 [&](const platform::Minisig& legacy, const platform::SigningKey& key) {
                     return platform::VerifiesContent(legacy, key, content);
                 });
}

// With no floor any time passes; an equal time passes, being the same release fetched again.
bool AboveFloor(const std::string& signedName, std::int64_t timestamp) {
    const auto floor = LastAcceptedSignature(signedName);
    return !floor || timestamp >= *floor;
}

bool RecordAcceptedSignature(const std::string& signedName, std::int64_t timestamp) {
    // Never lowered: a floor that could sink would protect nothing.
    const std::int64_t floor = std::max(timestamp, LastAcceptedSignature(signedName).value_or(timestamp));
    {
        // The section scope ends with this block, before the save below.
        const SettingsSectionScope scope(AcceptedSection);
        WriteSettingString(ExactSettingsKey(signedName), std::to_string(floor));
    }
    // False tells the caller that the floor may not survive a crash, so it must not install.
    if (SaveSettings()) return true;
    LogProc("Signature of " + signedName + " refused: " + ReasonText(Refusal::Unrecorded));
    return false;
}

std::optional<std::int64_t> LastAcceptedSignature(const std::string& name) {
    const SettingsSectionScope scope(AcceptedSection);
    const std::string value = ReadSettingString(ExactSettingsKey(name));
    std::int64_t seconds = 0;
    // The whole value must parse: an empty value or "12x" gives nullopt, which counts as no floor.
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || error != std::errc() || rest != value.data() + value.size()) return std::nullopt;
    return seconds;
}
