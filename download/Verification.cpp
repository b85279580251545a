#include "download/Verification.h"

#include "platform/HttpClient.h"
#include "platform/LockedOutputFile.h"
#include "platform/Url.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <sodium.h>
#include <ctime>
#include <stdexcept>

namespace {

const char* const TrustedKeysSetting = "TrustedKeys";
const char* const AcceptedSection = "SIGNATURES";

TrustState Trust = TrustState::Unchecked;
std::vector<platform::SigningKey> TrustedKeys;

// A maker's clock may be a little ahead of ours; a day ahead is a wrong clock or a trap that
// would refuse every genuine update after it.
constexpr std::int64_t FutureAllowance = 24 * 60 * 60;

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The settings key for a file: names are case-sensitive and may hold '=' or start with ';', while
// keys are neither, so every byte but lower-case letters, digits and ". _ ~ -" is written %XX.
std::string AcceptedKey(const std::string& name) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string key;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '-';
        if (plain) {
            key += c;
        } else {
            key += '%';
            key += Hex[byte >> 4];
            key += Hex[byte & 0x0F];
        }
    }
    return key;
}

SignatureVerdict Refuse(const std::string& name, const std::string& reason, const std::string& detail = {}) {
    LogProc("Signature of " + name + " refused: " + reason + (detail.empty() ? "" : " (" + detail + ")"));
    return {reason, 0, std::nullopt};
}

enum class KeyCheck { NoKey, Mismatch, CommentMismatch, Verified };

// Whether a legacy ("Ed") signature verifies over the signed bytes themselves.
using ContentCheck = std::function<bool(const platform::Minisig&, const platform::SigningKey&)>;

// Key ids are 8 bytes the maker cannot choose: two trusted keys may share one, and the verdict
// must not depend on their order, so every key with the signer's id is tried.
KeyCheck CheckWithTrustedKeys(const platform::Minisig& signature, const platform::Digest& digest,
                              const ContentCheck& legacyVerifies) {
    KeyCheck best = KeyCheck::NoKey;
    for (const platform::SigningKey& key : TrustedKeys) {
        if (key.Id != signature.Signer) continue;
        const bool matches =
            signature.Prehashed() ? platform::VerifiesDigest(signature, key, digest) : legacyVerifies(signature, key);
        if (!matches) {
            best = std::max(best, KeyCheck::Mismatch);
            continue;
        }
        if (platform::VerifiesTrustedComment(signature, key)) return KeyCheck::Verified;
        best = KeyCheck::CommentMismatch;
    }
    return best;
}

// The checks in their order, once the signature file is at hand.
SignatureVerdict Check(const std::string& name, const platform::Minisig& signature, const platform::Digest& digest,
                       const ContentCheck& legacyVerifies) {
    const bool trusted = std::any_of(TrustedKeys.begin(), TrustedKeys.end(),
                                     [&](const platform::SigningKey& key) { return key.Id == signature.Signer; });
    if (!trusted) return Refuse(name, "signed with a key that is not trusted");
    if (!signature.Prehashed() && !signature.Legacy()) return Refuse(name, "unknown signature algorithm");
    switch (CheckWithTrustedKeys(signature, digest, legacyVerifies)) {
    case KeyCheck::NoKey: return Refuse(name, "signed with a key that is not trusted");
    case KeyCheck::Mismatch: return Refuse(name, "signature does not match");
    case KeyCheck::CommentMismatch: return Refuse(name, "trusted comment does not match");
    case KeyCheck::Verified: break;
    }
    const platform::TrustedFields fields = platform::ParseTrustedComment(signature.TrustedComment);
    if (!fields.File || !fields.Timestamp)
        return Refuse(name, "signature names no file or no time", signature.TrustedComment);
    // A bare name fits the 32-bit and the 64-bit build alike.
    if (fields.File->find('/') == std::string::npos) return Refuse(name, "signed without its folder", *fields.File);
    if (*fields.File != name) return Refuse(name, "signed for another file", *fields.File);
    if (*fields.Timestamp > Now() + FutureAllowance)
        return Refuse(name, "signed in the future", std::to_string(*fields.Timestamp));
    const auto last = LastAcceptedSignature(name);
    if (last && *fields.Timestamp < *last)
        return Refuse(name, "older than the installed version",
                      std::to_string(*fields.Timestamp) + " < " + std::to_string(*last));
    return {"", *fields.Timestamp, fields.Expires};
}

} // namespace

void LoadTrustedKeys() {
    LoadTrustedKeys(HENTRA_TRUSTED_KEYS, ReadSettingString(TrustedKeysSetting));
}

void LoadTrustedKeys(const std::string& buildKeys, const std::string& setting) {
    const platform::KeyList built = platform::ParseKeyList(buildKeys);
    const platform::KeyList configured = platform::ParseKeyList(setting);
    TrustedKeys = built.Keys;
    TrustedKeys.insert(TrustedKeys.end(), configured.Keys.begin(), configured.Keys.end());
    for (const std::string& token : configured.Unusable)
        LogProc(std::string(TrustedKeysSetting) + ": not a public key: " + token);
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

std::string UnusableSettingReason() {
    return std::string("the setting ") + TrustedKeysSetting + " holds no usable public key";
}

std::string SignedName(const std::string& url) {
    return platform::DecodedPathBelowOrigin(url);
}

std::string SignatureUrl(const std::string& url) {
    return url + ".minisig";
}

SignatureVerdict RefuseUnfetchedSignature(const std::string& url, const platform::HttpError& error, bool tooLarge) {
    const bool missing = error.Status() == 404 || error.Status() == 410;
    const char* reason = tooLarge  ? "signature file too large"
                         : missing ? "no signature on the server"
                                   : "signature could not be fetched";
    return Refuse(SignedName(url), reason, error.what());
}

SignatureVerdict JudgeSignature(const std::string& url, const std::string& signatureText,
                                const platform::Digest& digest, const platform::LockedOutputFile& part) {
    const std::string name = SignedName(url);
    if (name.empty()) return Refuse(url, "signed for another file", "the URL's path cannot be read");
    std::string problem;
    const auto signature = platform::ParseMinisig(signatureText, problem);
    if (!signature) return Refuse(name, "signature cannot be read", problem);
    return Check(name, *signature, digest, [&](const platform::Minisig& legacy, const platform::SigningKey& key) {
        return part.InspectContents(
            [&](std::string_view content) { return platform::VerifiesContent(legacy, key, content); });
    });
}

SignatureVerdict JudgeSignatureOfText(const std::string& signedName, const std::string& signatureText,
                                      const std::string& content) {
    std::string problem;
    const auto signature = platform::ParseMinisig(signatureText, problem);
    if (!signature) return Refuse(signedName, "signature cannot be read", problem);
    platform::Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(content.data()),
                       content.size(), nullptr, 0);
    return Check(signedName, *signature, digest, [&](const platform::Minisig& legacy, const platform::SigningKey& key) {
        return platform::VerifiesContent(legacy, key, content);
    });
}

const char* const UnrecordedSignatureReason = "the signing time could not be recorded";

bool RecordAcceptedSignature(const std::string& signedName, std::int64_t timestamp) {
    {
        const SettingsSectionScope scope(AcceptedSection);
        WriteSettingString(AcceptedKey(signedName), std::to_string(timestamp));
    }
    if (SaveSettings()) return true;
    LogProc("Signature of " + signedName + " refused: " + UnrecordedSignatureReason);
    return false;
}

std::optional<std::int64_t> LastAcceptedSignature(const std::string& name) {
    const SettingsSectionScope scope(AcceptedSection);
    const std::string value = ReadSettingString(AcceptedKey(name));
    std::int64_t seconds = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || error != std::errc() || rest != value.data() + value.size()) return std::nullopt;
    return seconds;
}
