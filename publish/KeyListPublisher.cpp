/*
 * Publishes a new signed key list in every server folder of a mirror as one transaction.
 * PublishKeyList reads every public key before the mirror is touched. KeyListTransaction::Run then
 * holds the mirror and plans each folder: it removes leftovers, reads and checks the published
 * list and its copy, and builds the next version. It asks passwords once, then signs each list
 * with every secret key through minisign and judges the result as an updater following the
 * published list would. All files wait under temporary names. Only when no folder failed and no
 * end was requested does Commit put copies, then lists, into place.
 */
#include "publish/KeyListPublisher.h"

#include "platform/AtomicFile.h"
#include "platform/EndRequest.h"
#include "platform/FolderFiles.h"
#include "platform/KeyListFile.h"
#include "platform/MirrorRules.h"
#include "publish/HeldMirror.h"
#include "publish/SignatureCheck.h"
#include "publish/SigningClock.h"
#include "publish/SigningTool.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sodium.h>

using namespace publish;

namespace {

const std::string ListName = platform::KeyListFileName;
const std::string SignatureName = ListName + ".minisig";

struct NamedKey {
    std::string File; // as the maker named it
    platform::SigningKey Key;
};

// A key that signs the new lists: its secret key file, its public key beside it and, when the
// secret key has one, the password asked for it.
struct SigningSecret {
    std::string SecretFile;
    NamedKey Public;
    // Null unless the secret key file is password protected; AskPasswords fills it and SignWith
    // hands it to RunMinisign.
    std::unique_ptr<Password> Asked;
};

// One server folder's list: the published one as read, and the new one until it is in place.
struct KeyFolder {
    // Members are destroyed in reverse order, so declaring this first keeps the descriptor open
    // until every writer below is gone.
    platform::Descriptor Fd;       // first: the temporary files below are removed through it
    std::string Path;              // "ftp/64/"
    std::string Root;              // "MIRROR/ftp/64/"
    unsigned ReadBits = 0;         // of its programs together, or of the folder when it holds none
    std::vector<std::string> Kept; // the names of kept versions found ("keys.3.txt")
    std::optional<std::string> PublishedText, PublishedSignature;
    std::optional<platform::ServerKeyList> Published;
    std::optional<std::int64_t> PublishedAt; // its signing time
    bool KeepPublished = false;              // its copy keys.N.txt is to be written
    platform::ServerKeyList List;
    // Chosen by PlanList; it sets the expiry and goes into the trusted comment.
    std::int64_t SignAt = 0;
    // Signatures holds one minisig block per secret key, joined in the order of the secrets.
    std::string Text, Signatures;
    // Under temporary names until the commit: the copies first, in the order they go into place.
    std::vector<platform::AtomicFileWriter> Copies;
    platform::AtomicFileWriter NewText, NewSignature;
};

bool Listed(const std::vector<platform::SigningKey>& keys, const platform::SigningKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::vector<platform::SigningKey> KeysOf(const std::vector<NamedKey>& named) {
    std::vector<platform::SigningKey> keys;
    for (const NamedKey& key : named)
        keys.push_back(key.Key);
    return keys;
}

// The latest signing time of the signatures in a list's signature file, whether they verify or not.
std::optional<std::int64_t> LatestSigningTime(std::string_view signatures) {
    std::optional<std::int64_t> latest;
    for (const std::string_view block : platform::SignatureBlocks(signatures))
        if (const auto at = WrittenTime(std::string(block)); at && (!latest || *at > *latest)) latest = at;
    return latest;
}

class KeyListTransaction {
public:
    KeyListTransaction(const KeyListOptions& options, std::vector<SigningSecret>& secrets,
                       const std::vector<NamedKey>& signing, const std::vector<NamedKey>& roots,
                       std::ostream& out, std::ostream& err)
        : m_options(options), m_secrets(secrets), m_signing(signing), m_roots(roots), m_out(out), m_err(err) {
    }

    int Run();

private:
    bool Open();
    void Plan(KeyFolder& folder);
    // The folder's entries: leftovers of a stopped run removed, who reads its programs, its kept
    // versions.
    bool LookAround(KeyFolder& folder);
    // False (a failure told) when the published list cannot be read or its copy disagrees with it.
    bool ReadPublished(KeyFolder& folder);
    // Whether one of the secret keys is a root of the published list; a failure told otherwise.
    bool SignedByARoot(const KeyFolder& folder);
    void PlanList(KeyFolder& folder);
    bool AskPasswords();
    void Sign(KeyFolder& folder);
    // The signature secret makes of the new list, checked against its public key; nullopt (a
    // failure told) when there is none.
    std::optional<std::string> SignWith(KeyFolder& folder, const SigningSecret& secret,
                                        const std::string& comment);
    platform::KeyListExpectation NextLink(const KeyFolder& folder,
                                          std::vector<platform::SigningKey> signers) const;
    // The copies, the list and its signature written under temporary names.
    void Stage(KeyFolder& folder);
    void StageFile(KeyFolder& folder, platform::AtomicFileWriter& file, const std::string& name,
                   const std::string& bytes);
    bool Commit();
    void Report();
    // Counts instead of stopping, so every folder is planned and every problem told before Run
    // decides.
    void Fail(const std::string& line) {
        m_err << "hentraEn-publish: " << line << '\n';
        ++m_failures;
    }

    const KeyListOptions& m_options;
    std::vector<SigningSecret>& m_secrets;
    const std::vector<NamedKey>& m_signing;
    const std::vector<NamedKey>& m_roots;
    std::ostream& m_out;
    std::ostream& m_err;
    HeldMirror m_hold;
    std::vector<KeyFolder> m_folders;
    // Lines from ChooseSigningTime where Force let a time through; printed after the report.
    std::vector<std::string> m_forced;
    int m_failures = 0;
};

int KeyListTransaction::Run() {
    // Open has already told why; nothing is staged yet.
    if (!Open()) return 1;
    for (KeyFolder& folder : m_folders)
        Plan(folder);
    // Passwords are asked only when planning found no failure. Signing skips the remaining folders
    // once an end is requested.
    if (m_failures == 0 && AskPasswords())
        for (KeyFolder& folder : m_folders)
            if (platform::EndRequested() == 0) Sign(folder);
    // An end request before the commit wins over failures; nothing has been put in place.
    if (const int signal = platform::EndRequested()) {
        m_err << "hentraEn-publish: interrupted: every key list of " << m_options.Mirror << " is as it was\n";
        return platform::EndStatus(signal);
    }
    if (m_failures > 0) {
        m_err << "hentraEn-publish: nothing published (" << m_failures
              << (m_failures == 1 ? " failure" : " failures") << "): every key list of " << m_options.Mirror
              << " is as it was\n";
        return 1;
    }
    // Commit reports its own failure.
    if (!Commit()) return 1;
    Report();
    // Commit does not look for end requests, so one that arrived during it is told only once every
    // list is in place.
    if (const int signal = platform::EndRequested()) {
        m_err << "hentraEn-publish: interrupted once the new key lists were going into place: they all are\n";
        return platform::EndStatus(signal);
    }
    return 0;
}

bool KeyListTransaction::Open() {
    if (!m_hold.Take(m_options.Mirror, m_out, m_err)) return false;
    // Descriptors and names move out of the hold; the hold itself, with the lock, lives as long as
    // the transaction.
    for (ServerFolder& place : m_hold.Folders()) {
        KeyFolder& folder = m_folders.emplace_back();
        folder.Fd = std::move(place.Fd);
        folder.Path = std::move(place.Path);
        folder.Root = std::move(place.Root);
    }
    return true;
}

void KeyListTransaction::Plan(KeyFolder& folder) {
    // A folder stops at its first failure; the other folders are still planned.
    if (!LookAround(folder) || !ReadPublished(folder)) return;
    // A first list may be started by any secret key; over a published list, one of them must be
    // among its roots.
    if (folder.Published && !SignedByARoot(folder)) return;
    PlanList(folder);
}

bool KeyListTransaction::LookAround(KeyFolder& folder) {
    std::vector<platform::FolderEntry> entries;
    try {
        entries = platform::ListFolderAt(folder.Fd.Get());
        // The folder's own mode is the read rule when it holds no programs.
        if (const auto self = platform::FactsAt(folder.Fd.Get(), ".")) folder.ReadBits = self->Mode;
    } catch (const std::runtime_error& error) {
        Fail("cannot list " + folder.Path + ": " + error.what());
        return false;
    }
    unsigned programBits = 0;
    bool programs = false;
    for (const platform::FolderEntry& entry : entries) {
        switch (platform::RoleOf(entry.Name, entry.Facts.Kind)) {
        case platform::EntryRole::Temporary:
            // No run but this one holds the lock: such a file was left by one that was stopped.
            if (platform::RemoveAt(folder.Fd.Get(), entry.Name) == 0)
                m_out << folder.Path << ": removed " << entry.Name
                      << ", left by a publish that was stopped\n";
            break;
        case platform::EntryRole::Program:
            // Modes of all programs are ORed together: 0644 and 0640 give 0644, so whoever may
            // read any program may read the list.
            programBits |= entry.Facts.Mode;
            programs = true;
            break;
        default:
            // Any other name KeyListName accepts counts as a kept version.
            if (entry.Name != ListName && platform::KeyListName(entry.Name))
                folder.Kept.push_back(entry.Name);
            break;
        }
    }
    if (programs) folder.ReadBits = programBits;
    return true;
}

bool KeyListTransaction::ReadPublished(KeyFolder& folder) {
    const std::string listName = folder.Path + ListName;
    // No keys.txt at all means a first list, unless kept versions show that one was published
    // before.
    if (!platform::FactsAt(folder.Fd.Get(), ListName)) {
        // Its copies are versions clients may still follow: a first list would take their names.
        if (folder.Kept.empty()) return true;
        Fail(listName + ": missing, though " + folder.Path + folder.Kept.front() +
             " is there: put the newest version back as " + ListName + " and " + SignatureName +
             " (copies of the highest keys.N.txt and its signature), then run again");
        return false;
    }
    folder.PublishedText = platform::ReadSmallFile(folder.Fd.Get(), ListName, platform::KeyListLimit);
    // Reported when the file cannot be read at all; otherwise the parser's own problem replaces
    // it.
    std::string problem =
        "not a regular file of at most " + std::to_string(platform::KeyListLimit) + " bytes";
    if (folder.PublishedText) folder.Published = platform::ParseServerKeyList(*folder.PublishedText, problem);
    if (!folder.Published) {
        Fail(listName + ": cannot be read (" + problem + "): put the published list back, then run again");
        return false;
    }
    // The chain belongs to one folder; a list naming another path would be refused by updaters
    // here.
    if (folder.Published->Folder != folder.Path) {
        Fail(listName + ": the list of " + folder.Published->Folder + ", not of " + folder.Path);
        return false;
    }
    folder.PublishedSignature =
        platform::ReadSmallFile(folder.Fd.Get(), SignatureName, platform::KeyListSignatureLimit);
    if (folder.PublishedSignature) folder.PublishedAt = LatestSigningTime(*folder.PublishedSignature);
    // Without a signing time, the next list would have no time to be later than.
    if (!folder.PublishedAt) {
        Fail(folder.Path + SignatureName + ": missing, or no signature with a time: the published list " +
             "cannot be followed; put its signature back, then run again");
        return false;
    }
    // The published version's copy, when there is one, is what keys.txt was: clients that missed
    // it follow the chain through it.
    const std::string copy = platform::ArchivedKeyListName(folder.Published->Version);
    const auto copyText = platform::ReadSmallFile(folder.Fd.Get(), copy, platform::KeyListLimit);
    const auto copySignature =
        platform::ReadSmallFile(folder.Fd.Get(), copy + ".minisig", platform::KeyListSignatureLimit);
    // Only a present copy that differs fails; a missing copy file is written again from keys.txt
    // below.
    if ((copyText && copyText != folder.PublishedText) ||
        (copySignature && copySignature != folder.PublishedSignature)) {
        Fail(folder.Path + copy + ": not the same as " + ListName + ", which is version " +
             std::to_string(folder.Published->Version) + ": one of them was changed by hand; put back " +
             "the version published, then run again");
        return false;
    }
    // Example: version 4 published, with keys.4.txt present but keys.4.txt.minisig missing,
    // restages both files of copy 4.
    folder.KeepPublished = !copyText || !copySignature;
    return true;
}

bool KeyListTransaction::SignedByARoot(const KeyFolder& folder) {
    std::string names;
    for (const SigningSecret& secret : m_secrets) {
        // One secret key among the roots is enough; the names are gathered only for the failure
        // line.
        if (Listed(folder.Published->Roots, secret.Public.Key)) return true;
        names += (names.empty() ? "" : ", ") + secret.SecretFile;
    }
    Fail(names + (m_secrets.size() == 1 ? " is not a root" : " are not roots") +
         " of the published key list version " + std::to_string(folder.Published->Version) + " of " +
         folder.Path +
         ": updaters that follow it would refuse the new list; sign with one of its roots (--keys)");
    return false;
}

void KeyListTransaction::PlanList(KeyFolder& folder) {
    platform::ServerKeyList& list = folder.List;
    list.Folder = folder.Path;
    // Published version 4 gives 5; a first list is version 1.
    list.Version = folder.Published ? folder.Published->Version + 1 : 1;
    // Keys given with --root replace the roots; otherwise the published roots carry over, and a
    // first list is rooted in the secret keys' own public keys.
    if (!m_roots.empty())
        list.Roots = KeysOf(m_roots);
    else if (folder.Published)
        list.Roots = folder.Published->Roots;
    else
        for (const SigningSecret& secret : m_secrets)
            list.Roots.push_back(secret.Public.Key);
    list.Signing = KeysOf(m_signing);
    const SigningTime time = ChooseSigningTime(folder.Path + ListName, folder.PublishedAt,
                                               "the published one", m_options.Now, m_options.Force);
    if (!time.Refusal.empty()) return Fail(time.Refusal);
    if (!time.Forced.empty()) m_forced.push_back(time.Forced);
    // Counted from the signing time, not from now: ExpiresDays 90 and time T give T + 90 * Day.
    list.Expires = time.At + static_cast<std::int64_t>(m_options.ExpiresDays) * Day;
    folder.Text = platform::WriteServerKeyList(list);
    // What the updater would refuse to read (too many keys, say) is not published.
    std::string problem;
    // On a parse failure the failure is counted but planning goes on; Run then stops before
    // signing.
    if (!platform::ParseServerKeyList(folder.Text, problem))
        Fail(folder.Path + ListName + ": the new list could not be read by an updater: " + problem);
    folder.SignAt = time.At;
}

bool KeyListTransaction::AskPasswords() {
    for (SigningSecret& secret : m_secrets) {
        // Only password-protected keys are asked, once each, for all folders.
        if (ProtectionOf(secret.SecretFile) != KeyProtection::Password) continue;
        secret.Asked = std::make_unique<Password>();
        std::string problem;
        if (!AskPassword(secret.SecretFile, *secret.Asked, problem)) {
            Fail(problem);
            return false;
        }
    }
    return true;
}

platform::KeyListExpectation KeyListTransaction::NextLink(const KeyFolder& folder,
                                                          std::vector<platform::SigningKey> signers) const {
    // After is the published list's signing time, so the new link must be later; 0 for a first
    // list.
    return {.Signers = std::move(signers),
            .Folder = folder.Path,
            .Version = folder.List.Version,
            .After = folder.PublishedAt.value_or(0),
            .Now = m_options.Now};
}

void KeyListTransaction::Sign(KeyFolder& folder) {
    const std::string listName = folder.Path + ListName;
    try {
        const platform::ReplaceRules rules = ReadableAs(folder.ReadBits);
        // The text is written first under a temporary name, because minisign signs that file
        // through its temporary path.
        int error = folder.NewText.Begin(folder.Fd.Get(), folder.Root, ListName, rules);
        if (error == 0) error = folder.NewText.Write(folder.Text);
        if (error != 0) throw std::runtime_error(std::strerror(error));
        const std::string comment = platform::KeyListTrustedComment(folder.List, folder.SignAt);
        // The first key that yields no signature stops this folder; its failure or the end request
        // is already recorded.
        for (const SigningSecret& secret : m_secrets) {
            const auto signature = SignWith(folder, secret, comment);
            if (!signature) return;
            folder.Signatures += *signature;
        }
    } catch (const std::runtime_error& error) {
        return Fail(listName + ": cannot make it: " + error.what());
    }
    // The gate: the list goes out only as the link an updater that follows the published one takes.
    std::vector<platform::SigningKey> signers;
    // Judged against the published roots, as an updater following the published list would, not
    // against the new list's roots.
    if (folder.Published)
        signers = folder.Published->Roots;
    else
        for (const SigningSecret& secret : m_secrets)
            signers.push_back(secret.Public.Key);
    const platform::KeyListLink link =
        platform::JudgeKeyList(folder.Text, folder.Signatures, NextLink(folder, signers));
    if (link.Fault != platform::KeyListFault::None)
        return Fail(listName + ": the new list would not follow the published one: " + link.Detail);
    Stage(folder);
}

std::optional<std::string> KeyListTransaction::SignWith(KeyFolder& folder, const SigningSecret& secret,
                                                        const std::string& comment) {
    const std::string listName = folder.Path + ListName;
    // Used only for its temporary path: minisign writes there, the bytes are read back, and it is
    // never committed.
    platform::AtomicFileWriter scratch;
    if (const int error =
            scratch.Begin(folder.Fd.Get(), folder.Root, SignatureName, ReadableAs(folder.ReadBits)))
        throw std::runtime_error(std::strerror(error));
    const std::string problem = RunMinisign({.Program = m_options.Minisign,
                                             .SecretKey = secret.SecretFile,
                                             .File = folder.NewText.TemporaryPath(),
                                             .Output = scratch.TemporaryPath(),
                                             .Comment = comment},
                                            secret.Asked.get());
    // An end request while minisign ran is not counted as a failure; Run reports it.
    if (platform::EndRequested() != 0) return std::nullopt;
    if (!problem.empty()) {
        Fail(listName + ": " + m_options.Minisign + " could not sign it with " + secret.SecretFile + ": " +
             problem);
        return std::nullopt;
    }
    std::string signature;
    const int error = scratch.ReadBack(platform::SignatureLimit, signature);
    if (error == EFBIG) throw std::runtime_error("larger than a signature can be");
    if (error != 0) throw std::runtime_error(std::strerror(error));
    // A final newline lets blocks of several keys be joined into one signature file.
    if (!signature.empty() && signature.back() != '\n') signature += '\n';
    // A key pair that does not belong together would publish a list nobody can follow.
    const platform::KeyListLink link =
        platform::JudgeKeyList(folder.Text, signature, NextLink(folder, {secret.Public.Key}));
    if (link.Fault != platform::KeyListFault::None) {
        Fail(listName + ": its new signature by " + secret.SecretFile + " does not verify with " +
             secret.Public.File + " (" + link.Detail + "; is it the secret key's public key?)");
        return std::nullopt;
    }
    std::string unreadable;
    const auto parsed = platform::ParseMinisig(signature, unreadable);
    // The trusted comment is built from the new list and its signing time; minisign must have
    // written exactly that.
    if (!parsed || parsed->TrustedComment != comment) {
        Fail(listName + ": its new signature by " + secret.SecretFile +
             " does not carry the trusted comment asked for (" + comment + ")");
        return std::nullopt;
    }
    return signature;
}

void KeyListTransaction::StageFile(KeyFolder& folder, platform::AtomicFileWriter& file,
                                   const std::string& name, const std::string& bytes) {
    int error = file.Begin(folder.Fd.Get(), folder.Root, name, ReadableAs(folder.ReadBits));
    if (error == 0) error = file.Write(bytes);
    // A staging failure is counted, and Run then commits nothing.
    if (error != 0) Fail(folder.Path + name + ": cannot write it: " + std::strerror(error));
}

void KeyListTransaction::Stage(KeyFolder& folder) {
    const auto copy = [&](std::int64_t version, const std::string& text, const std::string& signature) {
        const std::string name = platform::ArchivedKeyListName(version);
        StageFile(folder, folder.Copies.emplace_back(), name, text);
        StageFile(folder, folder.Copies.emplace_back(), name + ".minisig", signature);
    };
    // The published version's copy is staged before the new one's, so Commit places version N
    // before N+1.
    if (folder.KeepPublished)
        copy(folder.Published->Version, *folder.PublishedText, *folder.PublishedSignature);
    copy(folder.List.Version, folder.Text, folder.Signatures);
    // The text's writer was already begun in Sign; only the signature remains.
    StageFile(folder, folder.NewSignature, SignatureName, folder.Signatures);
}

// The copies first, in both folders, then the lists: a client that reads a new keys.txt finds
// every version before it in place. Each list's text goes before its signature, which only vouches
// for the text beside it.
bool KeyListTransaction::Commit() {
    const auto failed = [&](const std::string& what, int error) {
        m_err << "hentraEn-publish: cannot put " << what << " in place: " << std::strerror(error)
              << "; what went before it is in place, the rest as it was: run again\n";
        return false;
    };
    for (KeyFolder& folder : m_folders) {
        // Copies of every folder go first, each folder synced, before any keys.txt changes.
        for (platform::AtomicFileWriter& copy : folder.Copies)
            if (const int error = copy.Commit()) return failed("the kept versions of " + folder.Path, error);
        if (const int error = platform::SyncFolder(folder.Fd.Get()))
            return failed("the kept versions of " + folder.Path, error);
    }
    for (KeyFolder& folder : m_folders) {
        int error = folder.NewText.Commit();
        if (error == 0) error = folder.NewSignature.Commit();
        if (error == 0) error = platform::SyncFolder(folder.Fd.Get());
        if (error != 0) return failed(folder.Path + ListName, error);
    }
    return true;
}

void KeyListTransaction::Report() {
    for (const KeyFolder& folder : m_folders) {
        const platform::ServerKeyList& list = folder.List;
        if (folder.KeepPublished)
            m_out << folder.Path << ": kept version " << folder.Published->Version << " as "
                  << platform::ArchivedKeyListName(folder.Published->Version) << '\n';
        std::string signers;
        for (const SigningSecret& secret : m_secrets)
            signers += (signers.empty() ? "" : ", ") + secret.SecretFile;
        m_out << folder.Path << ": signed " << ListName << " version " << list.Version << " with " << signers
              << " (" << list.Roots.size() << (list.Roots.size() == 1 ? " root key, " : " root keys, ")
              << list.Signing.size() << (list.Signing.size() == 1 ? " signing key" : " signing keys")
              << ", expires " << ReadableUtc(list.Expires) << ")\n";
        if (!folder.Published) {
            std::string trusted;
            for (const SigningSecret& secret : m_secrets)
                trusted += (trusted.empty() ? "" : " or ") + secret.Public.File;
            m_out << folder.Path << ": the first key list: updaters follow it when they trust " << trusted
                  << " (TrustedKeys)\n";
        }
    }
    for (const std::string& line : m_forced)
        m_out << line << '\n';
    // Reached only after every folder committed, so failures are 0 here.
    m_out << m_folders.size() << " key lists signed, 0 failures\n";
}

// Every key named is read before the mirror is touched: a wrong file costs nothing.
bool ReadKeys(const std::vector<std::string>& files, const char* option, std::vector<NamedKey>& keys,
              std::ostream& err) {
    for (const std::string& file : files) {
        const auto key = ReadPublicKey(file);
        if (!key) {
            err << "hentraEn-publish: " << file << " holds no minisign public key (" << option << ")\n";
            return false;
        }
        // Duplicates are refused within one option only; one key given with both --root and
        // --signing is accepted.
        for (const NamedKey& earlier : keys)
            if (earlier.Key == *key) {
                err << "hentraEn-publish: " << file << " is the same key as " << earlier.File << " ("
                    << option << ")\n";
                return false;
            }
        keys.push_back({file, *key});
    }
    return true;
}

} // namespace

std::string PublicKeyBeside(const std::string& secretKey) {
    // "a.key" gives "a.pub"; "a.sec" gives "a.sec.pub"; a bare ".key" gives ".key.pub".
    if (secretKey.size() > 4 && secretKey.ends_with(".key"))
        return secretKey.substr(0, secretKey.size() - 4) + ".pub";
    return secretKey + ".pub";
}

int PublishKeyList(const KeyListOptions& options, std::ostream& out, std::ostream& err) {
    // sodium_init returns 1 when already started and below 0 only on failure.
    if (sodium_init() < 0) {
        err << "hentraEn-publish: cannot start libsodium\n";
        return 1;
    }
    std::vector<std::string> publicFiles;
    for (const std::string& secret : options.SecretKeys)
        publicFiles.push_back(PublicKeyBeside(secret));
    std::vector<NamedKey> publics, signing, roots;
    if (!ReadKeys(publicFiles, "the public key beside each --keys key", publics, err) ||
        !ReadKeys(options.SigningKeys, "--signing", signing, err) ||
        !ReadKeys(options.RootKeys, "--root", roots, err))
        return 1;
    std::vector<SigningSecret> secrets;
    // publics[i] belongs to SecretKeys[i]: ReadKeys keeps the order and returns false before a
    // short list could come of it.
    for (std::size_t i = 0; i < options.SecretKeys.size(); ++i)
        secrets.push_back({options.SecretKeys[i], publics[i], nullptr});
    // Held for the whole transaction, whose steps poll EndRequested.
    const platform::EndRequestNote endRequests;
    return KeyListTransaction(options, secrets, signing, roots, out, err).Run();
}
