/*
 * Checks a published mirror without changing it, reading what an updater would be offered. It
 * holds a shared lock on the mirror while ftp/ and then ftp/64/ are each opened through links and
 * listed. In each folder, the program files, their signatures, the catalogue and the key lists are
 * judged. CheckMirror drives one Checker across both folders. CheckFolder first picks the folder's
 * signers, then checks each program and collects its Found facts for the catalogue to be compared
 * against, then looks for leftovers and read permissions. Each problem becomes one line on out and
 * one count; any count makes the run end with status 1 and a tally on err, else 0 and a summary.
 */
#include "publish/MirrorCheck.h"

#include "platform/AtomicFile.h"
#include "platform/FolderFiles.h"
#include "platform/KeyListFile.h"
#include "platform/MirrorRules.h"
#include "platform/ServerCatalogue.h"
#include "publish/HeldMirror.h"
#include "publish/KeyChainCheck.h"
#include "publish/SignatureCheck.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

using namespace publish;

namespace {

// What the check found of one program file: its facts, and its signing time when its signature
// is good.
struct Found {
    // The size, time and hash read from the file itself, which CompareListed sets against the
    // catalogue's line for it.
    platform::CatalogueEntry Entry;
    // Set only when the program's signature is good and names this file; it stays empty otherwise.
    std::optional<std::int64_t> Signed{};
};

// The entries of one server folder by name, as listed.
using Entries = std::map<std::string, platform::FileFacts>;

// Keeps only the permission bits and prints four octal digits, so a regular file's mode 0100644
// reads as "0644"; eight characters hold them and the terminator.
std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

// Who may read the program but not the file published beside it, as a web server running as
// another user meets it (403); empty when nobody.
std::string ReaderLeftOut(const platform::FileFacts& published, const std::string& programName,
                          const platform::FileFacts& program) {
    // Others reading the published file covers every reader, so it also satisfies the group case
    // below.
    const bool othersRead = (published.Mode & 0004) != 0;
    // Example: program 0644, signature 0640: the world reads the program but is refused its
    // signature.
    if ((program.Mode & 0004) != 0 && !othersRead)
        return "others cannot read it (" + Octal(published.Mode) + "), though they can read " + programName +
               " (" + Octal(program.Mode) + ")";
    // Group read bits count only when both files share a group: a program 0640 in group a beside a
    // file 0640 in group b leaves group a out.
    const bool groupReads = (published.Mode & 0040) != 0 && published.Group == program.Group;
    if ((program.Mode & 0040) != 0 && !othersRead && !groupReads)
        return "its group cannot read it (" + Octal(published.Mode) + "), though the group of " +
               programName + " can (" + Octal(program.Mode) + ")";
    return "";
}

// Whether name is the key list, a kept version of it, or the signature of either.
bool KeyListFile(const std::string& name) {
    // Strips the 8 characters of ".minisig", so keys.txt.minisig and its kept versions' signatures
    // are judged by the name they sign.
    const std::string_view base = name.ends_with(".minisig")
                                      ? std::string_view(name).substr(0, name.size() - 8)
                                      : std::string_view(name);
    return platform::KeyListName(base);
}

// Walks the server folders one at a time. It keeps the signers chosen for the current folder, plus
// counters across all folders that CheckMirror reads for its summary. It holds references to the
// options and key, which must outlive it.
class Checker {
public:
    Checker(const PublishOptions& options, const platform::SigningKey& key, std::ostream& out)
        : m_options(options), m_key(key), m_out(out) {}

    // Checks the folder below parent; false when it is not there.
    bool CheckFolder(int parent, const std::string& name, const std::string& path,
                     platform::Descriptor& opened);
    int Problems() const { return m_problems; }
    int Programs() const { return m_programs; }
    int Catalogues() const { return m_catalogues; }
    int KeyLists() const { return m_keyLists; }
    // Every problem passes through here as one line to out and one count, which CheckMirror turns
    // into exit status 1.
    void Problem(const std::string& line) {
        m_out << line << '\n';
        ++m_problems;
    }

private:
    // Who may sign the folder's programs and catalogue: the newest key list's signing keys when the
    // folder has a list, else the key the check was given.
    void ChooseSigners(int folder, const std::string& path, const std::vector<std::string>& names);
    // What the verdict says of a signature, in the words of the folder's signers.
    std::string ProblemOf(const MirrorFileVerdict& verdict) const;
    void CheckProgram(int folder, const std::string& path, const std::string& name,
                      std::map<std::string, Found>& found);
    // programs: how many program files the folder holds, read or not.
    void CheckCatalogue(int folder, const std::string& path, const std::map<std::string, Found>& found,
                        int programs);
    void CheckExpiry(const std::string& signedName, const platform::TrustedFields& fields);
    void CompareListed(const std::string& path, const platform::ServerCatalogue& catalogue,
                       const std::map<std::string, Found>& found);
    // What a web server would refuse, and what a stopped publish or a removed program left.
    void CheckLeftovers(const std::string& path, const Entries& entries,
                        const std::vector<std::string>& programs);
    void CheckReadable(const std::string& path, const Entries& entries,
                       const std::vector<std::string>& programs);

    const PublishOptions& m_options;
    const platform::SigningKey& m_key;
    std::ostream& m_out;
    // Replaced by ChooseSigners for each folder before any signature in it is judged.
    std::vector<platform::SigningKey> m_signers;
    std::string m_otherSigner; // the problem of a signature by none of them; empty: the verdict's own
    int m_problems = 0;
    int m_programs = 0;
    int m_catalogues = 0;
    int m_keyLists = 0;
};

bool Checker::CheckFolder(int parent, const std::string& name, const std::string& path,
                          platform::Descriptor& opened) {
    // A server folder linked into the mirror is served, and checked, where the link leads.
    opened = platform::OpenFolder(parent, name, platform::FollowLink::Yes);
    // A missing folder (ENOENT) is no problem by itself, and the caller decides what it means. Any
    // other failure is reported. Both return false, so nothing below the folder is tried.
    if (!opened) {
        if (errno != ENOENT) Problem(path + ": cannot be opened: " + std::strerror(errno));
        return false;
    }
    std::vector<platform::FolderEntry> listed;
    try {
        listed = platform::ListFolderAt(opened.Get());
    } catch (const std::runtime_error& error) {
        Problem(path + ": cannot be listed: " + error.what());
        // The folder exists but nothing in it can be judged; returning true still lets ftp/64/
        // below it be checked.
        return true;
    }
    // The same files the publisher lists: what an updater may be offered.
    std::vector<std::string> names;
    for (const platform::FolderEntry& entry : listed)
        names.push_back(entry.Name);
    // Signers must be chosen before any program or catalogue signature of the folder is judged.
    ChooseSigners(opened.Get(), path, names);
    std::map<std::string, Found> found;
    Entries entries;
    std::vector<std::string> programs;
    for (const platform::FolderEntry& entry : listed) {
        entries.emplace(entry.Name, entry.Facts);
        // Every entry, program or not, goes into entries for the leftover and permission checks;
        // only programs are read and hashed.
        if (platform::RoleOf(entry.Name, entry.Facts.Kind) != platform::EntryRole::Program) continue;
        CheckProgram(opened.Get(), path, entry.Name, found);
        programs.push_back(entry.Name);
    }
    // Counts program entries, not programs read, so a folder whose programs all failed to read
    // still needs its catalogue.
    CheckCatalogue(opened.Get(), path, found, static_cast<int>(programs.size()));
    CheckLeftovers(path, entries, programs);
    CheckReadable(path, entries, programs);
    return true;
}

void Checker::ChooseSigners(int folder, const std::string& path, const std::vector<std::string>& names) {
    const KeyChainFindings chain =
        CheckKeyChain(folder, path, names, m_key, m_options.PublicKey, m_options.Now);
    for (const std::string& line : chain.Problems)
        Problem(line);
    // Without a key list, the key given to the check signs; a folder with a list trusts only its
    // newest list's signing keys.
    m_signers = {m_key};
    m_otherSigner.clear();
    if (!chain.HasList) return;
    ++m_keyLists;
    // With no readable newest list there is no signer at all, so every signature in that folder is
    // refused with the second wording below.
    m_signers = chain.Newest ? chain.Newest->Signing : std::vector<platform::SigningKey>{};
    m_otherSigner = chain.Newest
                        ? "signed with a key that key list version " + std::to_string(chain.Newest->Version) +
                              " does not name as a signing key"
                        : "signed with a key no readable key list names";
}

std::string Checker::ProblemOf(const MirrorFileVerdict& verdict) const {
    // Only a signature by a key outside the signers gets the folder's key-list wording, and only
    // when the folder has a list; every other failure keeps the verdict's own text.
    return verdict.OtherSigner && !m_otherSigner.empty() ? m_otherSigner : verdict.Problem;
}

void Checker::CheckProgram(int folder, const std::string& path, const std::string& name,
                           std::map<std::string, Found>& found) {
    const std::string signedName = path + name;
    // Counted before reading, so the summary tallies programs that could not be read too.
    ++m_programs;
    try {
        const platform::HashedFile file = platform::ReadAndHash(folder, name);
        Found facts{.Entry = {.Size = file.Facts.Size, .Modified = file.Facts.Modified, .Hash = file.Hash}};
        // The file's bytes are handed over through a callback, only when the judge asks for them;
        // the hash is already computed.
        const MirrorFileVerdict verdict =
            JudgeMirrorFile(platform::ReadSmallFile(folder, name + ".minisig", platform::SignatureLimit),
                            m_signers, file.Hash, [&] { return platform::ContentOf(file); });
        const std::string problem =
            verdict.Fields ? NamingProblem(*verdict.Fields, signedName, m_options.Now) : ProblemOf(verdict);
        if (problem.empty())
            facts.Signed = verdict.Fields->Timestamp;
        else
            Problem(signedName + ": " + problem);
        // Added even with a bad signature, so its size, time and hash are still compared with the
        // catalogue. A program that could not be read is not added, and if the catalogue lists it,
        // it is also reported as no program file.
        found.emplace(name, facts);
    } catch (const platform::ChangedWhileRead&) {
        Problem(signedName + ": changed while it was checked");
    } catch (const std::runtime_error& error) {
        Problem(signedName + ": cannot be read: " + error.what());
    }
}

void Checker::CheckCatalogue(int folder, const std::string& path, const std::map<std::string, Found>& found,
                             int programs) {
    const std::string signedName = path + platform::CatalogueFileName;
    const auto text = platform::ReadSmallFile(folder, platform::CatalogueFileName, platform::CatalogueLimit);
    const auto signature = platform::ReadSmallFile(
        folder, std::string(platform::CatalogueFileName) + ".minisig", platform::SignatureLimit);
    if (programs == 0) {
        // Without programs a folder has nothing to list, and a list there would vouch for
        // files that are gone.
        if (text || signature) Problem(signedName + ": a catalogue in a folder without programs");
        return;
    }
    if (!text) return Problem(signedName + ": missing (or not a readable file)");
    ++m_catalogues;
    // The catalogue is judged by the digest of the text already read, so the signature and the
    // parsed list concern the same bytes.
    const MirrorFileVerdict verdict =
        JudgeMirrorFile(signature, m_signers, platform::DigestOf(*text), [&] { return *text; });
    if (!verdict.Fields) {
        Problem(signedName + ": " + ProblemOf(verdict));
    } else if (const std::string problem = NamingProblem(*verdict.Fields, signedName, m_options.Now);
               !problem.empty()) {
        Problem(signedName + ": " + problem);
    } else {
        // Expiry is judged only for a signature found good.
        CheckExpiry(signedName, *verdict.Fields);
    }
    // Parsed and compared even when its signature failed, so one run reports both kinds of
    // problem.
    std::string problem;
    const auto catalogue = platform::ParseCatalogue(*text, problem);
    if (!catalogue) return Problem(signedName + ": unreadable: " + problem);
    // A catalogue must name the folder it lies in ("ftp/" or "ftp/64/"), so one copied into the
    // other folder is refused.
    if (catalogue->Folder != path) return Problem(signedName + ": lists the folder " + catalogue->Folder);
    CompareListed(path, *catalogue, found);
}

// A catalogue near its end is one publish missed away from every updater's notice: less than a
// quarter of the time it was signed for is the warning a maker can still act on.
void Checker::CheckExpiry(const std::string& signedName, const platform::TrustedFields& fields) {
    if (!fields.Expires) return Problem(signedName + ": its signature names no expiry");
    const std::int64_t expires = *fields.Expires;
    if (expires <= m_options.Now) return Problem(signedName + ": expired at " + ReadableUtc(expires));
    const std::int64_t life = expires - *fields.Timestamp;
    // Example: signed at T for 365 days; 92 days left gives 368, not less than 365, so no warning;
    // 90 days left gives 360, and a warning.
    if ((expires - m_options.Now) * 4 < life)
        Problem(signedName + ": expires at " + ReadableUtc(expires) +
                ", less than a quarter of the time it was " + "signed for: publish again");
}

void Checker::CompareListed(const std::string& path, const platform::ServerCatalogue& catalogue,
                            const std::map<std::string, Found>& found) {
    const std::string list = std::string(platform::CatalogueFileName);
    // First each listed file is set against what the folder holds, then, below, each program read
    // against the list.
    for (const auto& [name, listed] : catalogue.Files) {
        const auto file = found.find(name);
        if (file == found.end()) {
            Problem(path + name + ": listed in " + list + ", but not a program file of the folder");
            continue;
        }
        const platform::CatalogueEntry& is = file->second.Entry;
        if (listed.Size != is.Size)
            Problem(path + name + ": " + list + " lists " + std::to_string(listed.Size) +
                    " bytes, the file has " + std::to_string(is.Size));
        if (listed.Modified != is.Modified)
            Problem(path + name + ": " + list + " lists the time " + ReadableUtc(listed.Modified) +
                    ", the file has " + ReadableUtc(is.Modified));
        if (listed.Hash != is.Hash) Problem(path + name + ": " + list + " lists another BLAKE2b hash");
        // A signing time is compared only when the program's own signature was good.
        if (file->second.Signed && listed.Signed != *file->second.Signed)
            Problem(path + name + ": " + list + " lists it signed at " + ReadableUtc(listed.Signed) +
                    ", its signature was made at " + ReadableUtc(*file->second.Signed));
    }
    for (const auto& [name, facts] : found)
        if (!catalogue.Files.contains(name)) Problem(path + name + ": not listed in " + list);
}

void Checker::CheckLeftovers(const std::string& path, const Entries& entries,
                             const std::vector<std::string>& programs) {
    const std::string catalogueSignature = std::string(platform::CatalogueFileName) + ".minisig";
    for (const auto& [name, facts] : entries) {
        if (platform::TemporaryName(name)) {
            // The check holds the mirror's lock: no publish is under way that could still use it.
            Problem(path + name + ": left by a publish that was stopped (the next publish removes it)");
        } else if (name.ends_with(".minisig") && name != catalogueSignature && !KeyListFile(name)) {
            // programs holds every program entry, read or not, so a signature beside an unreadable
            // program is not called orphaned.
            const std::string program = name.substr(0, name.size() - 8);
            if (std::find(programs.begin(), programs.end(), program) == programs.end())
                Problem(path + name + ": a signature whose program is gone");
        }
    }
}

void Checker::CheckReadable(const std::string& path, const Entries& entries,
                            const std::vector<std::string>& programs) {
    // Stops at the first program that leaves a reader out, so each published file gives at most
    // one problem; absent or non-regular files are left to the other checks.
    const auto judge = [&](const std::string& name, const std::vector<std::string>& vouchedFor) {
        const auto published = entries.find(name);
        if (published == entries.end() || published->second.Kind != platform::FileKind::Regular) return;
        for (const std::string& program : vouchedFor)
            if (const std::string who = ReaderLeftOut(published->second, program, entries.at(program));
                !who.empty())
                return Problem(path + name + ": " + who +
                               ": a web server running as another user answers 403");
    };
    for (const std::string& program : programs)
        judge(program + ".minisig", {program});
    // The catalogue and its signature vouch for every program, so any reader of any program must
    // be able to read them; the same holds for each key list file below.
    judge(platform::CatalogueFileName, programs);
    judge(std::string(platform::CatalogueFileName) + ".minisig", programs);
    for (const auto& [name, facts] : entries)
        if (KeyListFile(name)) judge(name, programs);
}

} // namespace

int CheckMirror(const PublishOptions& options, std::ostream& out, std::ostream& err) {
    const auto key = StartWithPublicKey(options.PublicKey, err);
    if (!key) return 1;
    const platform::Descriptor mirror =
        platform::OpenFolder(platform::CurrentFolder, options.Mirror, platform::FollowLink::Yes);
    if (!mirror) {
        err << "hentraEn-publish: cannot open " << options.Mirror << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    // Taken without waiting: a publish holding the mirror makes the check stop at once instead of
    // reading files that are changing.
    const platform::FileLock lock(mirror.Get(), LockFileName, std::chrono::milliseconds(0),
                                  platform::LockKind::Shared);
    if (lock.Busy()) {
        err << "hentraEn-publish: another publish of this mirror is running (" << options.Mirror
            << "): check it when that has ended\n";
        return 1;
    }
    // A mirror with no lock file yet is checked without a lock; any other failure to lock ends the
    // check.
    if (!lock.Held() && !lock.Missing()) {
        err << "hentraEn-publish: cannot lock " << options.Mirror << '/' << LockFileName << ": "
            << std::strerror(lock.Error()) << '\n';
        return 1;
    }
    platform::RaiseOpenFileLimit();
    Checker checker(options, *key, out);
    platform::Descriptor ftp;
    platform::Descriptor ftp64;
    // ftp/64/ is opened below ftp/, so it is checked only when ftp/ could be opened; ftp must stay
    // open while ftp64 is in use.
    if (checker.CheckFolder(mirror.Get(), "ftp", "ftp/", ftp))
        checker.CheckFolder(ftp.Get(), "64", "ftp/64/", ftp64);
    else if (checker.Problems() == 0)
        checker.Problem(options.Mirror + ": holds neither ftp/ nor ftp/64/");
    if (checker.Problems() > 0) {
        err << "hentraEn-publish: " << options.Mirror << ": " << checker.Problems()
            << (checker.Problems() == 1 ? " problem" : " problems") << '\n';
        return 1;
    }
    // Example: 12 programs and 2 catalogues without key lists print "12 programs and 2 catalogues
    // check out"; with lists, "12 programs, 2 catalogues and 2 key lists check out".
    out << options.Mirror << ": " << checker.Programs()
        << (checker.KeyLists() > 0 ? " programs, " : " programs and ") << checker.Catalogues()
        << " catalogues";
    if (checker.KeyLists() > 0) out << " and " << checker.KeyLists() << " key lists";
    out << " check out\n";
    return 0;
}
