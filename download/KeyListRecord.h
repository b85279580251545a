#pragma once
// The key list this computer accepted for a server folder, kept in the settings (section KEYS, one
// key per folder path "ftp/64/", written as ExactSettingsKey writes it) so that trust only moves
// forward from one run to the next. One line holds it all:
//
//   version:3 signed:1700000000 expires:1797120000 digest:HEX root:RW… signing:RW… withdrawn:RW…
//
// the accepted version, its signing time and expiry (seconds since the epoch), the BLAKE2b-512
// digest of its text (128 lower-case hex digits), one field per root key and per signing key, and
// one per signing key that earlier accepted lists named and it no longer names (withdrawn, oldest
// first, at most KeyListMostWithdrawn). The line is decoded once into a value with three states.
#include "platform/Signature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t KeyListMostWithdrawn = 64;

struct AcceptedKeyList {
    std::int64_t Version = 0;
    std::int64_t SignedAt = 0;
    std::int64_t Expires = 0;
    platform::Digest TextDigest{};
    std::vector<platform::SigningKey> Roots;
    std::vector<platform::SigningKey> Signing;
    std::vector<platform::SigningKey> Withdrawn;
    bool operator==(const AcceptedKeyList&) const = default;
};

// What the settings hold for a folder: nothing, a line that is not a record, or a record.
struct KeyListRecord {
    enum class State { Absent, Invalid, Present };
    State Found = State::Absent;
    AcceptedKeyList Accepted; // when Present
    std::string Problem;      // when Invalid: why the line is not a record
};

std::string WriteAcceptedKeyList(const AcceptedKeyList& accepted);
// The record in text; nullopt with a short reason in problem when the text is not one.
std::optional<AcceptedKeyList> ParseAcceptedKeyList(std::string_view text, std::string& problem);

// The record of folderPath ("ftp/64/") in the settings.
KeyListRecord ReadKeyListRecord(const std::string& folderPath);
// Writes the record and saves it at once (a merge save); false, with the store's log line, when it
// could not be saved: the caller must then not use it.
bool SaveKeyListRecord(const std::string& folderPath, const AcceptedKeyList& accepted);
