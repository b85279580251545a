/*
 * Works out which keys sign a server folder in this run, and turns key-list problems into the
 * user's reasons and notices. SignersFor checks three things in order: the run's settlement in
 * memory, then the recorded key list, then the trusted keys. A blocking settlement decides at
 * once; otherwise the record decides, and a settled non-blocking problem is attached to the
 * result. RememberSettledKeys fills the settlement and ForgetSettledKeys empties it, so
 * KeysSettled is true only between those calls.
 */
#include "download/FolderKeys.h"

#include "download/KeyListRecord.h"
#include "platform/DateTime.h"

#include <cctype>
#include <map>

namespace {

// Keyed by the folder path exactly as callers pass it ("ftp/64/"), so each spelling of a path has
// its own entry.
std::map<std::string, SettledKeys> Settled;

const char* const MayBeOutOfDate = "; statuses may be out of date";

} // namespace

bool KeyListRefusal(Refusal why) {
    return why == Refusal::KeyListReplayed || why == Refusal::KeyListUnsigned ||
           why == Refusal::KeyListBroken || why == Refusal::KeyListExpired ||
           why == Refusal::KeyListUnrecorded;
}

std::string KeyListReason(const KeyListProblem& problem) {
    switch (problem.Why) {
    case Refusal::KeyListBroken:
        return "the server's key lists cannot be followed from version " + std::to_string(problem.Version);
    case Refusal::KeyListExpired:
        return "the server's key list expired on " + ExpiryDate(problem.Expired);
    default:
        return ReasonText(problem.Why);
    }
}

std::string KeyListNotice(const KeyListProblem& problem) {
    if (problem.Why == Refusal::None) return "";
    if (problem.Why == Refusal::KeyListUnsigned)
        return std::string("The server offers a key list that no trusted key signed") + MayBeOutOfDate;
    // The reason as a sentence of its own.
    std::string notice = KeyListReason(problem);
    // Only the first letter is raised, so "the server's key list expired on …" becomes "The
    // server's key list expired on …; statuses may be out of date".
    notice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(notice[0])));
    return notice + MayBeOutOfDate;
}

FolderSigners SignersFor(const std::string& folderPath) {
    FolderSigners signers;
    const auto settled = Settled.find(folderPath);
    // A blocking settlement wins without reading the record, and leaves Signing empty, so nothing
    // of the folder is accepted.
    if (settled != Settled.end() && settled->second.Blocking) {
        signers.Blocked = settled->second.Problem;
        return signers;
    }
    const KeyListRecord record = ReadKeyListRecord(folderPath);
    switch (record.Found) {
    case KeyListRecord::State::Absent:
        signers.Signing = TrustedKeyList();
        break;
    case KeyListRecord::State::Invalid:
        // A list was accepted once, and what it named is lost: only a chain from the trusted keys
        // can tell again who signs.
        signers.Blocked = {Refusal::KeyListBroken, 0, 0};
        break;
    case KeyListRecord::State::Present:
        // An expiry equal to the present second already counts as expired.
        if (record.Accepted.Expires <= platform::UnixNow()) {
            signers.Blocked = {Refusal::KeyListExpired, 0, record.Accepted.Expires};
            break;
        }
        signers.Signing = record.Accepted.Signing;
        signers.Withdrawn = record.Accepted.Withdrawn;
        // A settled problem is attached only to a present, unexpired list; a folder without a list
        // keeps the trusted keys and no problem.
        if (settled != Settled.end()) signers.Problem = settled->second.Problem;
        break;
    }
    return signers;
}

std::string KeysNotice(const std::string& folderPath) {
    const FolderSigners signers = SignersFor(folderPath);
    // Blocked outranks Problem, so one notice is shown even when both are set.
    return KeyListNotice(signers.Blocked.Why != Refusal::None ? signers.Blocked : signers.Problem);
}

bool KeysSettled(const std::string& folderPath) {
    return Settled.contains(folderPath);
}

void RememberSettledKeys(const std::string& folderPath, const SettledKeys& settled) {
    Settled[folderPath] = settled;
}

void ForgetSettledKeys() {
    Settled.clear();
}

std::string FolderOfSignedName(const std::string& signedName) {
    const std::size_t slash = signedName.rfind('/');
    // The slash is kept ("a/b" gives "a/"), so the result matches folder keys such as "ftp/64/".
    return slash == std::string::npos ? "" : signedName.substr(0, slash + 1);
}
