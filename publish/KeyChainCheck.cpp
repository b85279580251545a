/*
 * Checks a server folder's key list chain as an updater would walk it. CheckKeyChain decides from
 * the entry names whether a list exists, reads and parses keys.txt, then hands a ChainWalk the
 * text and its signature. The walk judges versions 1 to newest in order, each against the roots
 * and signing time of the one before, and stops at the first break. It then checks the newest
 * list's expiry and that keys.txt equals its kept copy. Each finding is appended to Problems as
 * one line prefixed by the folder path, so expiry and copy are still reported after a break.
 */
#include "publish/KeyChainCheck.h"

#include "platform/FolderFiles.h"
#include "publish/SignatureCheck.h"

#include <algorithm>

namespace publish {

namespace {

const std::string ListName = platform::KeyListFileName;
const std::string SignatureName = ListName + ".minisig";

// Why a version is no link of the chain, as a maker can act on it.
std::string FaultWords(const platform::KeyListLink& link, std::int64_t version, const std::string& rootFile) {
    // For version 3 this reads "version 2", the link whose roots or time the fault points back to.
    const std::string before = "version " + std::to_string(version - 1);
    switch (link.Fault) {
    case platform::KeyListFault::None:
        break;
    case platform::KeyListFault::Unreadable:
        return "cannot be read (" + link.Detail + ")";
    case platform::KeyListFault::NotSignedByRoot:
        // Version 1 is judged against the single root key, later versions against the roots of the
        // version before, hence two wordings.
        return version == 1 ? "not signed by the root key " + rootFile : "not signed by a root of " + before;
    case platform::KeyListFault::SignatureMismatch:
        return "does not match its signature";
    case platform::KeyListFault::CommentMismatch:
        return "its trusted comment does not verify";
    case platform::KeyListFault::AnotherFolder:
        return "not this folder's list (" + link.Detail + ")";
    case platform::KeyListFault::AnotherVersion:
        return "not version " + std::to_string(version) + " (" + link.Detail + ")";
    case platform::KeyListFault::NotLater:
        return "signed no later than " + before + " (" + link.Detail + ")";
    case platform::KeyListFault::SignedInTheFuture:
        return "signed more than a day ahead of this computer's clock (" + link.Detail + ")";
    }
    return "";
}

class ChainWalk {
public:
    ChainWalk(int folder, const std::string& path, KeyChainFindings& found)
        : m_folder(folder), m_path(path), m_found(found) {}

    void Problem(const std::string& name, const std::string& what) {
        m_found.Problems.push_back(m_path + name + ": " + what);
    }
    // Every version from the first to the newest, keys.txt, judged as the next link of the one
    // before; false, with one problem, where the chain breaks.
    bool Walk(const std::string& text, const std::optional<std::string>& signature,
              const platform::SigningKey& root, const std::string& rootFile, std::int64_t now);
    void CheckExpiry(std::int64_t now);
    // keys.txt is also its version's kept copy, byte for byte, with its signature.
    void CheckCopy(const std::string& text, const std::optional<std::string>& signature);

private:
    const int m_folder;
    // A reference, so the path string given to the constructor must outlive the walk.
    const std::string& m_path;
    KeyChainFindings& m_found;
};

bool ChainWalk::Walk(const std::string& text, const std::optional<std::string>& signature,
                     const platform::SigningKey& root, const std::string& rootFile, std::int64_t now) {
    const std::int64_t newest = m_found.Newest->Version;
    const std::string broken = ": the chain from version 1 to " + std::to_string(newest) + " is broken there";
    // Version 1 must be signed by root; after each link, signers becomes that link's Roots, so
    // each version is judged by the roots of the one before.
    std::vector<platform::SigningKey> signers{root};
    std::int64_t after = 0;
    for (std::int64_t version = 1; version <= newest; ++version) {
        const bool last = version == newest;
        // With newest 3, versions 1 and 2 are read from their kept copies, and version 3 is judged
        // from the keys.txt text and signature the caller already read.
        const std::string name = last ? ListName : platform::ArchivedKeyListName(version);
        const auto linkText =
            last ? std::optional(text) : platform::ReadSmallFile(m_folder, name, platform::KeyListLimit);
        const auto linkSignature =
            last ? signature
                 : platform::ReadSmallFile(m_folder, name + ".minisig", platform::KeyListSignatureLimit);
        if (!linkText) {
            Problem(name, "missing" + broken);
            return false;
        }
        if (!linkSignature) {
            Problem(name + ".minisig", "missing" + broken);
            return false;
        }
        const platform::KeyListLink link =
            platform::JudgeKeyList(*linkText, *linkSignature, {signers, m_path, version, after, now});
        if (link.Fault != platform::KeyListFault::None) {
            Problem(name, FaultWords(link, version, rootFile) + broken);
            return false;
        }
        // The next version must be signed by a root this one names, and signed later than this
        // one.
        signers = link.List->Roots;
        after = link.SignedAt;
    }
    return true;
}

void ChainWalk::CheckExpiry(std::int64_t now) {
    const std::int64_t expires = m_found.Newest->Expires;
    // Expired at or before now; otherwise warned when less than KeyListWarningDays remain: with 30
    // days, 29 left warns and exactly 30 does not.
    if (expires <= now)
        Problem(ListName, "expired at " + ReadableUtc(expires) + ": publish a new key list (--keys)");
    else if (expires - now < KeyListWarningDays * Day)
        Problem(ListName, "expires at " + ReadableUtc(expires) + ", within " +
                              std::to_string(KeyListWarningDays) + " days: publish a new key list (--keys)");
}

void ChainWalk::CheckCopy(const std::string& text, const std::optional<std::string>& signature) {
    const std::string copy = platform::ArchivedKeyListName(m_found.Newest->Version);
    const auto copyText = platform::ReadSmallFile(m_folder, copy, platform::KeyListLimit);
    const auto copySignature =
        platform::ReadSmallFile(m_folder, copy + ".minisig", platform::KeyListSignatureLimit);
    if (!copyText)
        Problem(ListName, "its copy " + copy + " is missing");
    else if (*copyText != text)
        Problem(ListName, "not the same as its copy " + copy);
    else if (!copySignature)
        Problem(SignatureName, "its copy " + copy + ".minisig is missing");
    else if (copySignature != signature)
        Problem(SignatureName, "not the same as its copy " + copy + ".minisig");
}

} // namespace

KeyChainFindings CheckKeyChain(int folder, const std::string& path, const std::vector<std::string>& names,
                               const platform::SigningKey& root, const std::string& rootFile,
                               std::int64_t now) {
    KeyChainFindings found;
    const bool listed = std::find(names.begin(), names.end(), ListName) != names.end();
    const bool kept = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name != ListName && platform::KeyListName(name);
    });
    // Neither keys.txt nor a kept version: HasList stays false and nothing is reported.
    if (!listed && !kept) return found;
    found.HasList = true;
    ChainWalk walk(folder, path, found);
    const auto text = platform::ReadSmallFile(folder, ListName, platform::KeyListLimit);
    if (!text) {
        walk.Problem(ListName, listed ? "cannot be read (not a regular file of at most " +
                                            std::to_string(platform::KeyListLimit) + " bytes)"
                                      : "missing, though kept versions of it are there");
        return found;
    }
    std::string problem;
    found.Newest = platform::ParseServerKeyList(*text, problem);
    if (!found.Newest) {
        walk.Problem(ListName, "cannot be read (" + problem + ")");
        return found;
    }
    const auto signature = platform::ReadSmallFile(folder, SignatureName, platform::KeyListSignatureLimit);
    // Its result is not needed: a break is already a problem, and expiry and copy are still
    // checked on the parsed newest list.
    walk.Walk(*text, signature, root, rootFile, now);
    walk.CheckExpiry(now);
    walk.CheckCopy(*text, signature);
    return found;
}

} // namespace publish
