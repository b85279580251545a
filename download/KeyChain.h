#pragma once
// How a client follows a server folder's key list from the version it accepted to the newest the
// server offers (keys.txt). Each version in between, and the newest, must be the next link of the
// chain (JudgeKeyList): signed by a root of the version before, for this folder and its version,
// later than the version before. The chain starts at the accepted version's roots or, for a client
// that accepted none, at the trusted keys; such a client first tries keys.txt against the trusted
// keys alone, so one whose trusted key is the current root needs no other version. The versions in
// between are the server's keys.K.txt. Nothing here fetches: the caller asks which versions are
// needed, fetches them, then follows.
#include "download/KeyListRecord.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The most versions one settling follows: a longer way is refused as broken.
inline constexpr std::int64_t KeyChainMostLinks = 64;

struct KeyListPair {
    std::string Text;
    std::string Signature;
};

struct KeyChainStart {
    std::string Folder;                      // "ftp/64/"
    std::optional<AcceptedKeyList> Accepted; // none: the first contact
    std::vector<platform::SigningKey> TrustedKeys;
    std::int64_t Now = 0;
};

// The versions to fetch as keys.K.txt before newest can be followed to; empty when newest is
// itself the next link, or when no version could make it one.
std::vector<std::int64_t> ArchivedVersionsNeeded(const KeyChainStart& start, const KeyListPair& newest);

struct KeyChainVerdict {
    enum class Outcome {
        Accepted,  // newest follows: Newest is the record to keep
        Unchanged, // the accepted version, byte for byte
        Replayed,  // an older version than the accepted one
        Unsigned,  // a link that no root of the version before (first: no trusted key) signed
        Broken,    // a link missing or broken, after Version (the last version followed)
        Expired,   // the newest follows but expired at ExpiredAt
    };
    Outcome Result = Outcome::Broken;
    std::optional<AcceptedKeyList> Newest;
    std::int64_t Version = 0;
    std::int64_t ExpiredAt = 0;
    // A cache between us and the server could hold an older keys.txt, or the halves of two publishes.
    bool StaleCacheCouldExplain = false;
    std::string Detail; // for the session log
};

// The verdict on newest, given the keys.K.txt pairs fetched (a version missing from archived is not
// on the server).
KeyChainVerdict FollowKeyChain(const KeyChainStart& start, const KeyListPair& newest,
                               const std::map<std::int64_t, KeyListPair>& archived);
