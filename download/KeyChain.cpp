#include "download/KeyChain.h"

#include "platform/KeyListFile.h"

#include <algorithm>

namespace {

using Outcome = KeyChainVerdict::Outcome;
using Keys = std::vector<platform::SigningKey>;

// The version keys.txt claims, read before anything vouches for it: it only says which versions
// to judge, and each is judged in full.
std::optional<std::int64_t> ClaimedVersion(const KeyListPair& pair) {
    std::string problem;
    const auto list = platform::ParseServerKeyList(pair.Text, problem);
    return list ? std::optional(list->Version) : std::nullopt;
}

KeyChainVerdict Verdict(Outcome outcome, std::int64_t version, std::string detail, bool stale = false) {
    return {outcome, std::nullopt, version, 0, stale, std::move(detail)};
}

platform::KeyListLink Judge(const KeyChainStart& start, const KeyListPair& pair, const Keys& signers,
                            std::int64_t version, std::int64_t after) {
    return platform::JudgeKeyList(pair.Text, pair.Signature,
                                  {signers, start.Folder, version, after, start.Now});
}

// A link no key allowed to sign it signed is told apart from one that is broken in any other way.
// A newest whose signature does not fit its text may be two publishes' halves in a cache.
KeyChainVerdict LinkFailed(const platform::KeyListLink& link, std::int64_t version, std::int64_t before,
                           bool newest) {
    const std::string detail = "version " + std::to_string(version) + ": " + link.Detail;
    if (link.Fault == platform::KeyListFault::NotSignedByRoot)
        return Verdict(Outcome::Unsigned, before, detail);
    const bool halvesApart = newest && (link.Fault == platform::KeyListFault::SignatureMismatch ||
                                        link.Fault == platform::KeyListFault::CommentMismatch);
    return Verdict(Outcome::Broken, before, detail, halvesApart);
}

// What earlier lists named and the newest does not name, oldest first; only the latest are kept.
Keys Withdrawn(const Keys& named, const Keys& current) {
    Keys withdrawn;
    for (const platform::SigningKey& key : named) {
        const auto in = [&key](const Keys& keys) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        };
        if (!in(current) && !in(withdrawn)) withdrawn.push_back(key);
    }
    if (withdrawn.size() > KeyListMostWithdrawn)
        withdrawn.erase(withdrawn.begin(),
                        withdrawn.end() - static_cast<std::ptrdiff_t>(KeyListMostWithdrawn));
    return withdrawn;
}

// Only the newest version must not have expired: a link that has expired since still shows whom
// the maker handed the keys to, so a client that was off for a year is not locked out.
KeyChainVerdict Reached(const KeyChainStart& start, const KeyListPair& newest,
                        const platform::KeyListLink& last, const Keys& named) {
    const platform::ServerKeyList& list = *last.List;
    if (list.Expires <= start.Now) {
        // A cache may hold the list the maker has since published afresh.
        KeyChainVerdict expired = Verdict(
            Outcome::Expired, list.Version,
            "version " + std::to_string(list.Version) + " expired at " + std::to_string(list.Expires), true);
        expired.ExpiredAt = list.Expires;
        return expired;
    }
    AcceptedKeyList accepted{list.Version,
                             last.SignedAt,
                             list.Expires,
                             platform::DigestOf(newest.Text),
                             list.Roots,
                             list.Signing,
                             Withdrawn(named, list.Signing)};
    return {Outcome::Accepted, std::move(accepted), list.Version, 0, false, {}};
}

// From version `from` (its roots signers, signed at after) link by link to the newest, N.
KeyChainVerdict Walk(const KeyChainStart& start, const KeyListPair& newest,
                     const std::map<std::int64_t, KeyListPair>& archived, std::int64_t from,
                     std::int64_t newestVersion, Keys signers, std::int64_t after, Keys named) {
    for (std::int64_t version = from + 1;; ++version) {
        const bool last = version == newestVersion;
        const auto fetched = archived.find(version);
        if (!last && fetched == archived.end())
            return Verdict(Outcome::Broken, version - 1,
                           platform::ArchivedKeyListName(version) + " is not on the server");
        const platform::KeyListLink link =
            Judge(start, last ? newest : fetched->second, signers, version, after);
        if (link.Fault != platform::KeyListFault::None) return LinkFailed(link, version, version - 1, last);
        if (last) return Reached(start, newest, link, named);
        named.insert(named.end(), link.List->Signing.begin(), link.List->Signing.end());
        signers = link.List->Roots;
        after = link.SignedAt;
    }
}

KeyChainVerdict FollowFromAccepted(const KeyChainStart& start, const KeyListPair& newest,
                                   const std::map<std::int64_t, KeyListPair>& archived) {
    const AcceptedKeyList& accepted = *start.Accepted;
    const std::int64_t known = accepted.Version;
    const auto claimed = ClaimedVersion(newest);
    if (!claimed)
        return LinkFailed(Judge(start, newest, accepted.Roots, known + 1, accepted.SignedAt), known + 1,
                          known, true);
    if (*claimed < known)
        return Verdict(Outcome::Replayed, known,
                       "version " + std::to_string(*claimed) + " after " + std::to_string(known), true);
    if (*claimed == known) {
        // An accepted list that has expired may be a cache's copy of what the maker has renewed.
        if (platform::DigestOf(newest.Text) == accepted.TextDigest)
            return Verdict(Outcome::Unchanged, known, "version " + std::to_string(known) + " again",
                           accepted.Expires <= start.Now);
        return Verdict(Outcome::Broken, known, "another text under version " + std::to_string(known), true);
    }
    if (*claimed - known > KeyChainMostLinks)
        return Verdict(Outcome::Broken, known, "version " + std::to_string(*claimed) + " is too far ahead");
    Keys named = accepted.Withdrawn;
    named.insert(named.end(), accepted.Signing.begin(), accepted.Signing.end());
    return Walk(start, newest, archived, known, *claimed, accepted.Roots, accepted.SignedAt,
                std::move(named));
}

KeyChainVerdict FollowFromTrustedKeys(const KeyChainStart& start, const KeyListPair& newest,
                                      const std::map<std::int64_t, KeyListPair>& archived) {
    const auto claimed = ClaimedVersion(newest);
    const platform::KeyListLink direct = Judge(start, newest, start.TrustedKeys, claimed.value_or(0), 0);
    if (direct.Fault == platform::KeyListFault::None) return Reached(start, newest, direct, {});
    if (!claimed || direct.Fault != platform::KeyListFault::NotSignedByRoot || *claimed == 1)
        return LinkFailed(direct, claimed.value_or(1), 0, true);
    if (*claimed > KeyChainMostLinks)
        return Verdict(Outcome::Broken, 0, "version " + std::to_string(*claimed) + " is too far ahead");
    return Walk(start, newest, archived, 0, *claimed, start.TrustedKeys, 0, {});
}

} // namespace

std::vector<std::int64_t> ArchivedVersionsNeeded(const KeyChainStart& start, const KeyListPair& newest) {
    const auto claimed = ClaimedVersion(newest);
    if (!claimed) return {};
    std::int64_t from = 0;
    if (start.Accepted) {
        from = start.Accepted->Version;
    } else {
        // A client whose trusted key is the current root needs nothing more.
        const auto direct = Judge(start, newest, start.TrustedKeys, *claimed, 0);
        if (direct.Fault != platform::KeyListFault::NotSignedByRoot) return {};
    }
    if (*claimed - from <= 1 || *claimed - from > KeyChainMostLinks) return {};
    std::vector<std::int64_t> versions;
    for (std::int64_t version = from + 1; version < *claimed; ++version)
        versions.push_back(version);
    return versions;
}

KeyChainVerdict FollowKeyChain(const KeyChainStart& start, const KeyListPair& newest,
                               const std::map<std::int64_t, KeyListPair>& archived) {
    return start.Accepted ? FollowFromAccepted(start, newest, archived)
                          : FollowFromTrustedKeys(start, newest, archived);
}
