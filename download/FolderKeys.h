#pragma once
// Which keys sign a server folder's programs and catalogue in this run. Trust starts at the
// trusted keys, which are roots: a folder that offers no key list is signed by them directly, as
// it always was; a folder whose list this computer accepted (KeyListRecord) is signed only by that
// list's signing keys, whatever the server offers later (never again by the trusted keys directly,
// which would undo a revocation). A signing key an accepted list named and the newest accepted no
// longer names is withdrawn: refused whatever it signed and whenever it signed it.
//
// What the run learnt of a folder's list from the server (KeyListFetch settles it at each refresh,
// or once for a download when no refresh has) is kept in memory until the download unit stops.
#include "download/Verification.h"

#include <cstdint>
#include <string>
#include <vector>

// What was wrong with a folder's list on the server.
struct KeyListProblem {
    // KeyListReplayed, KeyListUnsigned, KeyListBroken, KeyListExpired, KeyListUnrecorded; None
    Refusal Why = Refusal::None;
    std::int64_t Version = 0; // KeyListBroken: the last version that could be followed
    std::int64_t Expired = 0; // KeyListExpired: the instant
    bool operator==(const KeyListProblem&) const = default;
};
// Whether why is one of the key list's refusals above.
bool KeyListRefusal(Refusal why);
// The user's reason, after "Error downloading: URL: " ("the server's key list expired on 2024-04-15").
std::string KeyListReason(const KeyListProblem& problem);
// The folder's notice above the rows (and on standard error for --status).
std::string KeyListNotice(const KeyListProblem& problem);

// What one run settled for a folder: the problem its list had, and whether that refuses every
// signature of the folder (nothing accepted to fall back on, or the newest expired) or only
// explains why a key the accepted list does not name is refused.
struct SettledKeys {
    KeyListProblem Problem;
    bool Blocking = false;
};

struct FolderSigners {
    std::vector<platform::SigningKey> Signing;
    std::vector<platform::SigningKey> Withdrawn;
    KeyListProblem Blocked; // set: every signature of the folder is refused with it
    KeyListProblem Problem; // set: the reason a key the accepted list does not name is refused with
};

// The signers of folderPath ("ftp/64/") now: the run's settlement over the settings' record over
// the trusted keys. An accepted list past its expiry signs nothing.
FolderSigners SignersFor(const std::string& folderPath);
// What the user should hear of folderPath's list now; empty when all is well.
std::string KeysNotice(const std::string& folderPath);

bool KeysSettled(const std::string& folderPath);
void RememberSettledKeys(const std::string& folderPath, const SettledKeys& settled);
// At the download unit's stop, and when the trusted keys change.
void ForgetSettledKeys();

// The folder of a signed name: "ftp/64/" for "ftp/64/Vokta.exe" ("" for a bare name).
std::string FolderOfSignedName(const std::string& signedName);
