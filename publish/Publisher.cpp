#include "publish/Publisher.h"

#include "platform/ServerCatalogue.h"
#include "publish/MirrorFiles.h"
#include "publish/SignatureCheck.h"
#include "publish/SigningTool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sodium.h>
#include <unistd.h>
#include <vector>

using namespace publish;

namespace {

const char* const FolderNames[] = {"ftp", "64"}; // ftp/, then ftp/64/ inside it
constexpr std::size_t CatalogueLimit = 64 << 20;

std::string Comment(std::int64_t at, const std::string& signedName, std::optional<std::int64_t> expires) {
    std::string text = "timestamp:" + std::to_string(at) + "\tfile:" + signedName;
    if (expires) text += "\texpires:" + std::to_string(*expires);
    return text;
}

struct Program {
    std::string Name;
    ReadFile File; // the one descriptor the file is read from, its stamp and digest
    platform::CatalogueEntry Entry;
    bool Resign = false;
    NewFile Signature; // the new one, under its temporary name until the commit
};

enum class CataloguePlan { Keep, Write, Remove, None };

struct Folder {
    Descriptor Fd;    // first: the temporary files below are removed through it
    std::string Path; // "ftp/64/"
    std::string Root; // the same as minisign reaches it: "MIRROR/ftp/64/"
    std::vector<Program> Programs;
    std::map<std::string, platform::CatalogueEntry> Listed; // by the published catalogue
    std::optional<std::string> PublishedText, PublishedSignature;
    CataloguePlan Plan = CataloguePlan::None;
    std::string Text;
    std::int64_t SignAt = 0, Expires = 0;
    NewFile NewText, NewSignature;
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
    Descriptor m_mirror;
    Descriptor m_lock;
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
    if (Interrupted()) {
        m_err << "hentraEn-publish: interrupted: every signature and catalogue of " << m_options.Mirror
              << " is as it was\n";
        return 1;
    }
    if (m_failures > 0) {
        m_err << "hentraEn-publish: nothing published (" << m_failures
              << (m_failures == 1 ? " failure" : " failures") << "): every signature and catalogue of "
              << m_options.Mirror << " is as it was\n";
        return 1;
    }
    if (!Commit()) return 1;
    Report();
    return 0;
}

void Transaction::SignAll() {
    if (Interrupted()) return;
    if (NeedsMinisign() && ProtectionOf(m_options.SecretKey) == KeyProtection::Password) {
        std::string problem;
        if (!AskPassword(m_options.SecretKey, m_password, problem)) return Fail(problem);
        m_passwordToUse = &m_password;
    }
    // Every file is tried, so that one run names every file that fails.
    for (Folder& folder : m_folders)
        for (Program& program : folder.Programs)
            if (program.Resign && !Interrupted()) SignProgram(folder, program);
    if (m_failures > 0) return;
    for (Folder& folder : m_folders)
        if (folder.Plan == CataloguePlan::Write && !Interrupted()) SignCatalogue(folder);
    // The catalogues vouch for what the files are when they go live: a change noticed only
    // after they were signed still stops the commit.
    for (Folder& folder : m_folders)
        for (const Program& program : folder.Programs)
            if (!Interrupted() && !Unchanged(folder.Fd.Get(), program.Name, program.File))
                Fail(folder.Path + program.Name + ": changed while publishing");
}

bool Transaction::Open() {
    m_mirror = OpenFolder(AT_FDCWD, m_options.Mirror, false);
    if (!m_mirror) {
        m_err << "hentraEn-publish: cannot open " << m_options.Mirror << ": " << std::strerror(errno) << '\n';
        return false;
    }
    try {
        auto lock = LockMirror(m_mirror.Get(), true);
        if (!lock) {
            m_err << "hentraEn-publish: another publish of this mirror is running (" << m_options.Mirror
                  << "): nothing was changed; run again when it has ended\n";
            return false;
        }
        m_lock = std::move(*lock);
    } catch (const std::runtime_error& error) {
        m_err << "hentraEn-publish: cannot lock " << m_options.Mirror << '/' << LockFileName << ": "
              << error.what() << '\n';
        return false;
    }
    int parent = m_mirror.Get();
    std::string path;
    m_folders.reserve(std::size(FolderNames));
    for (const char* name : FolderNames) {
        path += std::string(name) + "/";
        Descriptor fd = parent < 0 ? Descriptor() : OpenFolder(parent, name);
        if (!fd) {
            if (parent >= 0 && errno != ENOENT) {
                m_err << "hentraEn-publish: cannot open " << path << ": " << std::strerror(errno) << '\n';
                return false;
            }
            m_out << path << ": skipped: no such folder in the mirror\n";
            parent = -1;
            continue;
        }
        parent = fd.Get();
        Folder& folder = m_folders.emplace_back();
        folder.Fd = std::move(fd);
        folder.Path = path;
        folder.Root = m_options.Mirror + "/" + path;
    }
    if (m_folders.empty()) {
        m_err << "hentraEn-publish: " << m_options.Mirror << " holds neither ftp/ nor ftp/64/\n";
        return false;
    }
    return true;
}

void Transaction::Plan(Folder& folder) {
    bool allRead = true;
    std::vector<FolderEntry> entries;
    try {
        entries = ListFolder(folder.Fd.Get());
    } catch (const std::runtime_error& error) {
        return Fail("cannot list " + folder.Path + ": " + error.what());
    }
    folder.PublishedText = ReadSmall(folder.Fd.Get(), platform::CatalogueFileName, CatalogueLimit);
    folder.PublishedSignature =
        ReadSmall(folder.Fd.Get(), std::string(platform::CatalogueFileName) + ".minisig", SignatureLimit);
    std::string problem;
    if (folder.PublishedText)
        if (auto published = platform::ParseCatalogue(*folder.PublishedText, problem);
            published && published->Folder == folder.Path)
            folder.Listed = std::move(published->Files);

    for (const FolderEntry& entry : entries) {
        if (Interrupted()) return;
        const std::string& name = entry.Name;
        // No run but this one holds the lock: such a file was left by one that was killed.
        if (TemporaryName(name)) {
            if (unlinkat(folder.Fd.Get(), name.c_str(), 0) == 0)
                m_out << folder.Path << ": removed " << name << ", left by a publish that was stopped\n";
            continue;
        }
        if (S_ISDIR(entry.Info.st_mode)) continue; // the other server folder, or the maker's own
        if (name.ends_with(".minisig") || name == platform::CatalogueFileName || name.ends_with(".new"))
            continue;
        const auto skip = [&](const char* why) {
            m_out << folder.Path << ": skipped " << name << ": " << why << '\n';
            ++m_skipped;
        };
        if (!S_ISREG(entry.Info.st_mode))
            skip("not a regular file");
        else if (name.front() == '.')
            skip("a hidden file");
        else if (!platform::CatalogueName(name))
            skip("a name a catalogue cannot hold (tab or line end)");
        else
            allRead = PlanProgram(folder, name) && allRead;
    }
    if (allRead) PlanCatalogue(folder);
}

bool Transaction::PlanProgram(Folder& folder, const std::string& name) {
    const std::string signedName = folder.Path + name;
    Program program;
    program.Name = name;
    try {
        program.File = ReadOnce(folder.Fd.Get(), name);
        program.Entry = {.Size = static_cast<std::int64_t>(program.File.Stamp.Size),
                         .Modified = static_cast<std::int64_t>(program.File.Stamp.Modified.tv_sec),
                         .Hash = program.File.Hash};
        const auto signature = ReadSmall(folder.Fd.Get(), name + ".minisig", SignatureLimit);
        const SignatureVerdict verdict =
            JudgeSignature(signature, m_key, program.File.Hash, [&] { return ContentOf(program.File); });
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
    } catch (const ChangedWhileRead&) {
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
    for (const Program& program : folder.Programs)
        catalogue.Files.emplace(program.Name, program.Entry);
    folder.Text = platform::WriteCatalogue(catalogue);
    const std::string signedName = folder.Path + platform::CatalogueFileName;
    const std::int64_t validity = static_cast<std::int64_t>(m_options.ExpiresDays) * Day;
    // Unchanged and valid for at least half its time yet: kept, so republishing changes nothing.
    if (folder.PublishedText == folder.Text) {
        const SignatureVerdict verdict = JudgeSignature(folder.PublishedSignature, m_key,
                                                        DigestOf(folder.Text), [&] { return folder.Text; });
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
    const std::int64_t now = m_options.Now;
    if (!floor || now > *floor) return now;
    const std::string then = UtcText(*floor);
    const std::string clock = "this computer's clock says " + UtcText(now);
    if (!m_options.Force) {
        Fail(signedName + ": " + published + " was signed at " + then + ", and " + clock +
             ": a new one must be later, or every updater refuses it as rolled back. Wait until " +
             UtcText(*floor + 1) + ", or check this computer's clock and run again with --force");
        return now;
    }
    const std::int64_t at = *floor + 1;
    if (at > now + Day) {
        Fail(signedName + ": " + published + " was signed at " + then + ", more than a day ahead of " +
             "this computer's clock (" + UtcText(now) + "): every updater would refuse a signature made " +
             "after it as made in the future. If this clock is right, remove that signature by hand");
        return now;
    }
    m_forced.push_back(signedName + ": signed at " + UtcText(at) + ", one second after " + published + " (" +
                       then + "), as --force asked; " + clock);
    return at;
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
        program.Signature = NewFile(folder.Fd.Get(), folder.Root, program.Name + ".minisig");
        const std::string comment = Comment(program.Entry.Signed, signedName, std::nullopt);
        const std::string problem = RunMinisign({.Program = m_options.Minisign,
                                                 .SecretKey = m_options.SecretKey,
                                                 .File = folder.Root + program.Name,
                                                 .Output = program.Signature.TemporaryPath(),
                                                 .Comment = comment},
                                                m_passwordToUse);
        if (Interrupted()) return false;
        // minisign read the file by its name: what it signed must be what was hashed.
        if (!Unchanged(folder.Fd.Get(), program.Name, program.File)) {
            Fail(signedName + ": changed while publishing");
            return false;
        }
        if (!problem.empty()) {
            Fail(signedName + ": " + m_options.Minisign + " could not sign it: " + problem);
            return false;
        }
        return SignedAsAsked(
            signedName, program.Signature.ReadBack(SignatureLimit), program.File.Hash,
            [&] { return ContentOf(program.File); }, comment);
    } catch (const ChangedWhileRead&) {
        Fail(signedName + ": changed while publishing");
    } catch (const std::runtime_error& error) {
        Fail(signedName + ": cannot make its signature: " + error.what());
    }
    return false;
}

bool Transaction::SignCatalogue(Folder& folder) {
    const std::string signedName = folder.Path + platform::CatalogueFileName;
    try {
        folder.NewText = NewFile(folder.Fd.Get(), folder.Root, platform::CatalogueFileName);
        folder.NewText.Write(folder.Text);
        folder.NewSignature =
            NewFile(folder.Fd.Get(), folder.Root, std::string(platform::CatalogueFileName) + ".minisig");
        const std::string comment = Comment(folder.SignAt, signedName, folder.Expires);
        const std::string problem = RunMinisign({.Program = m_options.Minisign,
                                                 .SecretKey = m_options.SecretKey,
                                                 .File = folder.NewText.TemporaryPath(),
                                                 .Output = folder.NewSignature.TemporaryPath(),
                                                 .Comment = comment},
                                                m_passwordToUse);
        if (Interrupted()) return false;
        if (!problem.empty()) {
            Fail(signedName + ": " + m_options.Minisign + " could not sign it: " + problem);
            return false;
        }
        return SignedAsAsked(
            signedName, folder.NewSignature.ReadBack(SignatureLimit), DigestOf(folder.Text),
            [&] { return folder.Text; }, comment);
    } catch (const std::runtime_error& error) {
        Fail(signedName + ": cannot make it: " + error.what());
    }
    return false;
}

bool Transaction::SignedAsAsked(const std::string& signedName, const std::string& text,
                                const platform::Digest& digest, const std::function<std::string()>& content,
                                const std::string& comment) {
    const SignatureVerdict verdict = JudgeSignature(text, m_key, digest, content);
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
    const auto failed = [&](const std::string& what, const std::runtime_error& error) {
        m_err << "hentraEn-publish: cannot put " << what << " in place: " << error.what()
              << "; what went before it is in place, the rest as it was: run again\n";
        return false;
    };
    for (Folder& folder : m_folders) {
        for (Program& program : folder.Programs) {
            if (!program.Resign) continue;
            try {
                program.Signature.Commit();
            } catch (const std::runtime_error& error) {
                return failed(folder.Path + program.Name + ".minisig", error);
            }
        }
        try {
            SyncFolder(folder.Fd.Get());
        } catch (const std::runtime_error& error) {
            return failed("the signatures of " + folder.Path, error);
        }
    }
    const std::string catalogueNames[] = {platform::CatalogueFileName,
                                          std::string(platform::CatalogueFileName) + ".minisig"};
    for (Folder& folder : m_folders) {
        try {
            if (folder.Plan == CataloguePlan::Write) {
                folder.NewText.Commit();
                folder.NewSignature.Commit();
            } else if (folder.Plan == CataloguePlan::Remove) {
                for (const std::string& name : catalogueNames) {
                    if (unlinkat(folder.Fd.Get(), name.c_str(), 0) == 0)
                        folder.Removed.push_back(name);
                    else if (errno != ENOENT)
                        throw std::runtime_error(name + ": " + std::strerror(errno));
                }
            }
            SyncFolder(folder.Fd.Get());
        } catch (const std::runtime_error& error) {
            return failed("the catalogue of " + folder.Path, error);
        }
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
                  << " files, expires " << UtcText(folder.Expires) << ")\n";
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
    RaiseOpenFileLimit();
    const InterruptGuard interrupts;
    return Transaction(options, *key, out, err).Run();
}
