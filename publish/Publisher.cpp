#include "publish/Publisher.h"

#include "platform/AtomicFile.h"
#include "platform/EndRequest.h"
#include "platform/FolderFiles.h"
#include "platform/KeyListFile.h"
#include "platform/MirrorRules.h"
#include "platform/ServerCatalogue.h"
#include "publish/HeldMirror.h"
#include "publish/SignatureCheck.h"
#include "publish/SigningClock.h"
#include "publish/SigningTool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace publish;

namespace {

void Succeed(int error) {
    if (error != 0) throw std::runtime_error(std::strerror(error));
}

// The signature minisign wrote into the temporary file of signature.
std::string ReadBack(platform::AtomicFileWriter& signature) {
    std::string text;
    const int error = signature.ReadBack(platform::SignatureLimit, text);
    if (error == EFBIG) throw std::runtime_error("larger than a signature can be");
    Succeed(error);
    return text;
}

std::string Comment(std::int64_t at, const std::string& signedName, std::optional<std::int64_t> expires) {
    std::string text = "timestamp:" + std::to_string(at) + "\tfile:" + signedName;
    if (expires) text += "\texpires:" + std::to_string(*expires);
    return text;
}

struct Program {
    std::string Name;
    platform::HashedFile File; // the one descriptor the file is read from, its facts and digest
    platform::CatalogueEntry Entry;
    bool Resign = false;
    platform::AtomicFileWriter Signature; // the new one, under its temporary name until the commit
};

enum class CataloguePlan { Keep, Write, Remove, None };

struct Folder {
    platform::Descriptor Fd; // first: the temporary files below are removed through it
    std::string Path; // "ftp/64/"
    std::string Root; // the same as minisign reaches it: "MIRROR/ftp/64/"
    std::vector<Program> Programs;
    std::map<std::string, platform::CatalogueEntry> Listed; // by the published catalogue
    std::optional<std::string> PublishedText, PublishedSignature;
    CataloguePlan Plan = CataloguePlan::None;
    std::string Text;
    std::int64_t SignAt = 0, Expires = 0;
    unsigned ReadBits = 0; // of its programs, together: who may read the catalogue
    platform::AtomicFileWriter NewText, NewSignature;
    std::vector<std::string> Removed;
};

class Transaction {
public:
    Transaction(const PublishOptions& options, const platform::SigningKey& key, std::ostream& out,
                std::ostream& err)
        : m_options(options), m_key(key), m_out(out), m_err(err) {}

    int Run();

private:
    bool Open();
    void Plan(Folder& folder);
    // A folder with a key list takes only what a key it names as a signing key signed: refused
    // otherwise, as a failure of the run, so nothing is signed that every updater would refuse.
    // False then: the rest of the folder is not planned, since nothing of it can be signed.
    bool CheckSigningKey(const Folder& folder);
    // False when the file could not be read: its folder's catalogue cannot be made then.
    bool PlanProgram(Folder& folder, const std::string& name);
    void PlanCatalogue(Folder& folder);
    // The time a new signature of signedName gets: now when that is later than the one it
    // replaces (floor), else with --force one second after it. Refused otherwise, as a failure
    // of the run; planning goes on, so that one run names every time it refuses.
    std::int64_t SigningTime(const std::string& signedName, std::optional<std::int64_t> floor,
                             const char* published);
    // Signs every file that needs it, then (when all succeeded) the catalogues, all under
    // temporary names; the password, when the key has one, is asked first.
    void SignAll();
    bool NeedsMinisign() const;
    bool SignProgram(Folder& folder, Program& program);
    bool SignCatalogue(Folder& folder);
    // Whether minisign wrote the signature asked for: the key's, over digest, with the comment.
    bool SignedAsAsked(const std::string& signedName, const std::string& text, const platform::Digest& digest,
                       const std::function<std::string()>& content, const std::string& comment);
    bool Commit();
    void Report();
    void Fail(const std::string& line) {
        m_err << "hentraEn-publish: " << line << '\n';
        ++m_failures;
    }

    const PublishOptions& m_options;
    const platform::SigningKey& m_key;
    std::ostream& m_out;
    std::ostream& m_err;
    HeldMirror m_hold;
    std::vector<Folder> m_folders;
    Password m_password;
    const Password* m_passwordToUse = nullptr;
    std::vector<std::string> m_forced;
    int m_failures = 0;
    int m_skipped = 0;
};

int Transaction::Run() {
    if (!Open()) return 1;
    for (Folder& folder : m_folders)
        Plan(folder);
    if (m_failures == 0) SignAll();
    // The temporary files go with the objects that hold them, the lock with the transaction.
    if (const int signal = platform::EndRequested()) {
        m_err << "hentraEn-publish: interrupted: every signature and catalogue of " << m_options.Mirror
              << " is as it was\n";
        return platform::EndStatus(signal);
    }
    if (m_failures > 0) {
        m_err << "hentraEn-publish: nothing published (" << m_failures
              << (m_failures == 1 ? " failure" : " failures") << "): every signature and catalogue of "
              << m_options.Mirror << " is as it was\n";
        return 1;
    }
    if (!Commit()) return 1;
    Report();
    // A request that came while the files were put in place did not stop them: they all are.
    if (const int signal = platform::EndRequested()) {
        m_err << "hentraEn-publish: interrupted once the new files were going into place: all of them are\n";
        return platform::EndStatus(signal);
    }
    return 0;
}

void Transaction::SignAll() {
    if (platform::EndRequested() != 0) return;
    if (NeedsMinisign() && ProtectionOf(m_options.SecretKey) == KeyProtection::Password) {
        std::string problem;
        if (!AskPassword(m_options.SecretKey, m_password, problem)) return Fail(problem);
        m_passwordToUse = &m_password;
    }
    // Every file is tried, so that one run names every file that fails.
    for (Folder& folder : m_folders)
        for (Program& program : folder.Programs)
            if (program.Resign && platform::EndRequested() == 0) SignProgram(folder, program);
    if (m_failures > 0) return;
    for (Folder& folder : m_folders)
        if (folder.Plan == CataloguePlan::Write && platform::EndRequested() == 0) SignCatalogue(folder);
    // The catalogues vouch for what the files are when they go live: a change noticed only
    // after they were signed still stops the commit.
    for (Folder& folder : m_folders)
        for (const Program& program : folder.Programs)
            if (platform::EndRequested() == 0 &&
                !platform::StillTheFileRead(folder.Fd.Get(), program.Name, program.File))
                Fail(folder.Path + program.Name + ": changed while publishing");
}

bool Transaction::Open() {
    if (!m_hold.Take(m_options.Mirror, m_out, m_err)) return false;
    for (ServerFolder& place : m_hold.Folders()) {
        Folder& folder = m_folders.emplace_back();
        folder.Fd = std::move(place.Fd);
        folder.Path = std::move(place.Path);
        folder.Root = std::move(place.Root);
    }
    return true;
}

void Transaction::Plan(Folder& folder) {
    if (!CheckSigningKey(folder)) return;
    bool allRead = true;
    std::vector<platform::FolderEntry> entries;
    try {
        entries = platform::ListFolderAt(folder.Fd.Get());
    } catch (const std::runtime_error& error) {
        return Fail("cannot list " + folder.Path + ": " + error.what());
    }
    folder.PublishedText =
        platform::ReadSmallFile(folder.Fd.Get(), platform::CatalogueFileName, platform::CatalogueLimit);
    folder.PublishedSignature = platform::ReadSmallFile(
        folder.Fd.Get(), std::string(platform::CatalogueFileName) + ".minisig", platform::SignatureLimit);
    std::string problem;
    if (folder.PublishedText)
        if (auto published = platform::ParseCatalogue(*folder.PublishedText, problem);
            published && published->Folder == folder.Path)
            folder.Listed = std::move(published->Files);

    for (const platform::FolderEntry& entry : entries) {
        if (platform::EndRequested() != 0) return;
        const std::string& name = entry.Name;
        // The other server folder, also when it is a link to one kept elsewhere.
        if (folder.Path == "ftp/" && name == "64" && m_folders.size() == 2) continue;
        const auto skip = [&](const char* why) {
            m_out << folder.Path << ": skipped " << name << ": " << why << '\n';
            ++m_skipped;
        };
        switch (platform::RoleOf(name, entry.Facts.Kind)) {
        case platform::EntryRole::Temporary:
            // No run but this one holds the lock: such a file was left by one that was killed.
            if (platform::RemoveAt(folder.Fd.Get(), name) == 0)
                m_out << folder.Path << ": removed " << name << ", left by a publish that was stopped\n";
            break;
        case platform::EntryRole::Folder:
        case platform::EntryRole::SideFile:
            break;
        case platform::EntryRole::NotRegular:
            skip("not a regular file");
            break;
        case platform::EntryRole::Hidden:
            skip("a hidden file");
            break;
        case platform::EntryRole::UnlistableName:
            skip("a name a catalogue cannot hold (tab or line end)");
            break;
        case platform::EntryRole::Program:
            allRead = PlanProgram(folder, name) && allRead;
            break;
        }
    }
    if (allRead) PlanCatalogue(folder);
}

bool Transaction::CheckSigningKey(const Folder& folder) {
    const std::string name = folder.Path + platform::KeyListFileName;
    if (!platform::FactsAt(folder.Fd.Get(), platform::KeyListFileName)) return true;
    const auto text =
        platform::ReadSmallFile(folder.Fd.Get(), platform::KeyListFileName, platform::KeyListLimit);
    std::string problem =
        "not a regular file of at most " + std::to_string(platform::KeyListLimit) + " bytes";
    const auto list = text ? platform::ParseServerKeyList(*text, problem) : std::nullopt;
    if (!list) {
        Fail(name + ": cannot be read (" + problem + "): publish a new key list first (--keys)");
        return false;
    }
    if (std::find(list->Signing.begin(), list->Signing.end(), m_key) != list->Signing.end()) return true;
    Fail(m_options.PublicKey + " is not a signing key of the key list version " +
         std::to_string(list->Version) + " of " + folder.Path + ": publish a new key list first (--keys)");
    return false;
}

bool Transaction::PlanProgram(Folder& folder, const std::string& name) {
    const std::string signedName = folder.Path + name;
    Program program;
    program.Name = name;
    try {
        program.File = platform::ReadAndHash(folder.Fd.Get(), name);
        program.Entry = {.Size = program.File.Facts.Size,
                         .Modified = program.File.Facts.Modified,
                         .Hash = program.File.Hash};
        const auto signature =
            platform::ReadSmallFile(folder.Fd.Get(), name + ".minisig", platform::SignatureLimit);
        const MirrorFileVerdict verdict = JudgeMirrorFile(signature, {m_key}, program.File.Hash,
                                                          [&] { return platform::ContentOf(program.File); });
        const std::string problem =
            verdict.Fields ? NamingProblem(*verdict.Fields, signedName, m_options.Now) : verdict.Problem;
        // A signature that still verifies but is older than what the catalogue vouched for (a
        // file put back as it was, or its old signature put back) would let the two disagree,
        // and updaters that took the listed file would refuse it as older: it is made anew.
        const auto listed = folder.Listed.find(name);
        const bool listedOtherwise =
            listed != folder.Listed.end() &&
            (listed->second.Size != program.Entry.Size || listed->second.Modified != program.Entry.Modified ||
             listed->second.Hash != program.Entry.Hash ||
             (problem.empty() && listed->second.Signed > *verdict.Fields->Timestamp));
        if (problem.empty() && !listedOtherwise) {
            program.Entry.Signed = *verdict.Fields->Timestamp;
        } else {
            // Updaters hold the file's last signing time as a floor, whichever of the two
            // vouched for it.
            std::optional<std::int64_t> floor = WrittenTime(signature);
            if (listed != folder.Listed.end()) floor = std::max(floor.value_or(0), listed->second.Signed);
            program.Entry.Signed = SigningTime(signedName, floor, "its published signature");
            program.Resign = true;
        }
    } catch (const platform::ChangedWhileRead&) {
        Fail(signedName + ": changed while publishing");
        return false;
    } catch (const std::runtime_error& error) {
        Fail(signedName + ": cannot read it: " + error.what());
        return false;
    }
    folder.Programs.push_back(std::move(program));
    return true;
}

void Transaction::PlanCatalogue(Folder& folder) {
    if (folder.Programs.empty()) {
        folder.Plan =
            folder.PublishedText || folder.PublishedSignature ? CataloguePlan::Remove : CataloguePlan::None;
        return;
    }
    platform::ServerCatalogue catalogue;
    catalogue.Folder = folder.Path;
    for (const Program& program : folder.Programs) {
        catalogue.Files.emplace(program.Name, program.Entry);
        folder.ReadBits |= program.File.Facts.Mode;
    }
    folder.Text = platform::WriteCatalogue(catalogue);
    const std::string signedName = folder.Path + platform::CatalogueFileName;
    if (folder.Text.size() > platform::CatalogueLimit)
        return Fail(signedName + ": would be " + std::to_string(folder.Text.size()) +
                    " bytes, more than the " + std::to_string(platform::CatalogueLimit) +
                    " an updater reads: split the folder's programs");
    const std::int64_t validity = static_cast<std::int64_t>(m_options.ExpiresDays) * Day;
    // Unchanged and valid for at least half its time yet: kept, so republishing changes nothing.
    if (folder.PublishedText == folder.Text) {
        const MirrorFileVerdict verdict = JudgeMirrorFile(
            folder.PublishedSignature, {m_key}, platform::DigestOf(folder.Text), [&] { return folder.Text; });
        if (verdict.Fields && NamingProblem(*verdict.Fields, signedName, m_options.Now).empty() &&
            verdict.Fields->Expires && *verdict.Fields->Expires >= m_options.Now + validity / 2) {
            folder.Plan = CataloguePlan::Keep;
            return;
        }
    }
    folder.Plan = CataloguePlan::Write;
    folder.SignAt = SigningTime(signedName, WrittenTime(folder.PublishedSignature), "the published one");
    folder.Expires = folder.SignAt + validity;
}

std::int64_t Transaction::SigningTime(const std::string& signedName, std::optional<std::int64_t> floor,
                                      const char* published) {
    const publish::SigningTime time =
        ChooseSigningTime(signedName, floor, published, m_options.Now, m_options.Force);
    if (!time.Refusal.empty()) Fail(time.Refusal);
    if (!time.Forced.empty()) m_forced.push_back(time.Forced);
    return time.At;
}

bool Transaction::NeedsMinisign() const {
    return std::any_of(m_folders.begin(), m_folders.end(), [](const Folder& folder) {
        return folder.Plan == CataloguePlan::Write ||
               std::any_of(folder.Programs.begin(), folder.Programs.end(),
                           [](const Program& program) { return program.Resign; });
    });
}

bool Transaction::SignProgram(Folder& folder, Program& program) {
    const std::string signedName = folder.Path + program.Name;
    try {
        Succeed(program.Signature.Begin(folder.Fd.Get(), folder.Root, program.Name + ".minisig",
                                        ReadableAs(program.File.Facts.Mode)));
        const std::string comment = Comment(program.Entry.Signed, signedName, std::nullopt);
        const std::string problem = RunMinisign({.Program = m_options.Minisign,
                                                 .SecretKey = m_options.SecretKey,
                                                 .File = folder.Root + program.Name,
                                                 .Output = program.Signature.TemporaryPath(),
                                                 .Comment = comment},
                                                m_passwordToUse);
        if (platform::EndRequested() != 0) return false;
        // minisign read the file by its name: what it signed must be what was hashed.
        if (!platform::StillTheFileRead(folder.Fd.Get(), program.Name, program.File)) {
            Fail(signedName + ": changed while publishing");
            return false;
        }
        if (!problem.empty()) {
            Fail(signedName + ": " + m_options.Minisign + " could not sign it: " + problem);
            return false;
        }
        return SignedAsAsked(
            signedName, ReadBack(program.Signature), program.File.Hash,
            [&] { return platform::ContentOf(program.File); }, comment);
    } catch (const platform::ChangedWhileRead&) {
        Fail(signedName + ": changed while publishing");
    } catch (const std::runtime_error& error) {
        Fail(signedName + ": cannot make its signature: " + error.what());
    }
    return false;
}

bool Transaction::SignCatalogue(Folder& folder) {
    const std::string signedName = folder.Path + platform::CatalogueFileName;
    try {
        const platform::ReplaceRules rules = ReadableAs(folder.ReadBits);
        Succeed(folder.NewText.Begin(folder.Fd.Get(), folder.Root, platform::CatalogueFileName, rules));
        Succeed(folder.NewText.Write(folder.Text));
        Succeed(folder.NewSignature.Begin(folder.Fd.Get(), folder.Root,
                                          std::string(platform::CatalogueFileName) + ".minisig", rules));
        const std::string comment = Comment(folder.SignAt, signedName, folder.Expires);
        const std::string problem = RunMinisign({.Program = m_options.Minisign,
                                                 .SecretKey = m_options.SecretKey,
                                                 .File = folder.NewText.TemporaryPath(),
                                                 .Output = folder.NewSignature.TemporaryPath(),
                                                 .Comment = comment},
                                                m_passwordToUse);
        if (platform::EndRequested() != 0) return false;
        if (!problem.empty()) {
            Fail(signedName + ": " + m_options.Minisign + " could not sign it: " + problem);
            return false;
        }
        return SignedAsAsked(
            signedName, ReadBack(folder.NewSignature), platform::DigestOf(folder.Text),
            [&] { return folder.Text; }, comment);
    } catch (const std::runtime_error& error) {
        Fail(signedName + ": cannot make it: " + error.what());
    }
    return false;
}

bool Transaction::SignedAsAsked(const std::string& signedName, const std::string& text,
                                const platform::Digest& digest, const std::function<std::string()>& content,
                                const std::string& comment) {
    const MirrorFileVerdict verdict = JudgeMirrorFile(text, {m_key}, digest, content);
    // A key pair that does not belong together would publish signatures nobody can check.
    if (!verdict.Fields) {
        Fail(signedName + ": its new signature does not verify with " + m_options.PublicKey + " (" +
             verdict.Problem + "; is it the secret key's public key?)");
        return false;
    }
    std::string problem;
    const auto parsed = platform::ParseMinisig(text, problem);
    if (!parsed || parsed->TrustedComment != comment) {
        Fail(signedName + ": its new signature does not carry the trusted comment asked for (" + comment +
             ")");
        return false;
    }
    return true;
}

// Signatures first, in both folders, then the catalogues: a client never reads a catalogue whose
// signatures are not in place yet. Each catalogue's text goes before its signature, which only
// vouches for the text beside it.
bool Transaction::Commit() {
    const auto failed = [&](const std::string& what, int error) {
        m_err << "hentraEn-publish: cannot put " << what << " in place: " << std::strerror(error)
              << "; what went before it is in place, the rest as it was: run again\n";
        return false;
    };
    for (Folder& folder : m_folders) {
        for (Program& program : folder.Programs)
            if (program.Resign)
                if (const int error = program.Signature.Commit())
                    return failed(folder.Path + program.Name + ".minisig", error);
        if (const int error = platform::SyncFolder(folder.Fd.Get()))
            return failed("the signatures of " + folder.Path, error);
    }
    const std::string catalogueNames[] = {platform::CatalogueFileName,
                                          std::string(platform::CatalogueFileName) + ".minisig"};
    for (Folder& folder : m_folders) {
        int error = 0;
        if (folder.Plan == CataloguePlan::Write) {
            error = folder.NewText.Commit();
            if (error == 0) error = folder.NewSignature.Commit();
        } else if (folder.Plan == CataloguePlan::Remove) {
            for (const std::string& name : catalogueNames) {
                const int removed = platform::RemoveAt(folder.Fd.Get(), name);
                if (removed == 0) folder.Removed.push_back(name);
                if (removed != 0 && removed != ENOENT && error == 0) error = removed;
            }
        }
        if (error == 0) error = platform::SyncFolder(folder.Fd.Get());
        if (error != 0) return failed("the catalogue of " + folder.Path, error);
    }
    return true;
}

void Transaction::Report() {
    int signedCount = 0, kept = 0, catalogues = 0;
    for (const Folder& folder : m_folders) {
        for (const Program& program : folder.Programs) {
            m_out << folder.Path << ": " << (program.Resign ? "signed " : "kept ") << program.Name << '\n';
            ++(program.Resign ? signedCount : kept);
        }
        const std::size_t files = folder.Programs.size();
        switch (folder.Plan) {
        case CataloguePlan::Keep:
            m_out << folder.Path << ": kept " << platform::CatalogueFileName << " (" << files << " files)\n";
            break;
        case CataloguePlan::Write:
            m_out << folder.Path << ": signed " << platform::CatalogueFileName << " (" << files
                  << " files, expires " << ReadableUtc(folder.Expires) << ")\n";
            ++catalogues;
            break;
        case CataloguePlan::Remove:
        case CataloguePlan::None:
            m_out << folder.Path << ": no program files: left without a catalogue\n";
            for (const std::string& name : folder.Removed)
                m_out << folder.Path << ": removed " << name << " of an earlier publish\n";
            break;
        }
    }
    for (const std::string& line : m_forced)
        m_out << line << '\n';
    m_out << signedCount << " signed, " << kept << " kept, " << m_skipped << " skipped, " << catalogues
          << " catalogues signed, 0 failures\n";
}

} // namespace

int Publish(const PublishOptions& options, std::ostream& out, std::ostream& err) {
    const auto key = StartWithPublicKey(options.PublicKey, err);
    if (!key) return 1;
    platform::RaiseOpenFileLimit();
    const platform::EndRequestNote endRequests;
    return Transaction(options, *key, out, err).Run();
}
