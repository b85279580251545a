#include "publish/MirrorCheck.h"

#include "platform/ServerCatalogue.h"
#include "publish/MirrorFiles.h"
#include "publish/SignatureCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sodium.h>

using namespace publish;

namespace {

constexpr std::size_t CatalogueLimit = 64 << 20;

// What the check found of one program file: its facts, and its signing time when its signature
// is good.
struct Found {
    platform::CatalogueEntry Entry;
    std::optional<std::int64_t> Signed{};
};

class Checker {
public:
    Checker(const PublishOptions& options, const platform::SigningKey& key, std::ostream& out)
        : m_options(options), m_key(key), m_out(out) {}

    // Checks the folder below parent; false when it is not there.
    bool CheckFolder(int parent, const std::string& name, const std::string& path, Descriptor& opened);
    int Problems() const { return m_problems; }
    int Programs() const { return m_programs; }
    int Catalogues() const { return m_catalogues; }
    void Problem(const std::string& line) {
        m_out << line << '\n';
        ++m_problems;
    }

private:
    void CheckProgram(int folder, const std::string& path, const std::string& name,
                      std::map<std::string, Found>& found);
    // programs: how many program files the folder holds, read or not.
    void CheckCatalogue(int folder, const std::string& path, const std::map<std::string, Found>& found,
                        int programs);
    void CompareListed(const std::string& path, const platform::ServerCatalogue& catalogue,
                       const std::map<std::string, Found>& found);

    const PublishOptions& m_options;
    const platform::SigningKey& m_key;
    std::ostream& m_out;
    int m_problems = 0;
    int m_programs = 0;
    int m_catalogues = 0;
};

bool Checker::CheckFolder(int parent, const std::string& name, const std::string& path, Descriptor& opened) {
    opened = OpenFolder(parent, name);
    if (!opened) {
        if (errno != ENOENT) Problem(path + ": cannot be opened: " + std::strerror(errno));
        return false;
    }
    std::vector<FolderEntry> entries;
    try {
        entries = ListFolder(opened.Get());
    } catch (const std::runtime_error& error) {
        Problem(path + ": cannot be listed: " + error.what());
        return true;
    }
    // The same files the publisher lists: what an updater may be offered.
    std::map<std::string, Found> found;
    int programs = 0;
    for (const FolderEntry& entry : entries) {
        const std::string& file = entry.Name;
        if (!S_ISREG(entry.Info.st_mode) || file.front() == '.' || file.ends_with(".minisig") ||
            file == platform::CatalogueFileName || file.ends_with(".new") || !platform::CatalogueName(file))
            continue;
        CheckProgram(opened.Get(), path, file, found);
        ++programs;
    }
    CheckCatalogue(opened.Get(), path, found, programs);
    return true;
}

void Checker::CheckProgram(int folder, const std::string& path, const std::string& name,
                           std::map<std::string, Found>& found) {
    const std::string signedName = path + name;
    ++m_programs;
    try {
        const ReadFile file = ReadOnce(folder, name);
        Found facts{.Entry = {.Size = static_cast<std::int64_t>(file.Stamp.Size),
                              .Modified = static_cast<std::int64_t>(file.Stamp.Modified.tv_sec),
                              .Hash = file.Hash}};
        const SignatureVerdict verdict = JudgeSignature(ReadSmall(folder, name + ".minisig", SignatureLimit),
                                                        m_key, file.Hash, [&] { return ContentOf(file); });
        const std::string problem =
            verdict.Fields ? NamingProblem(*verdict.Fields, signedName, m_options.Now) : verdict.Problem;
        if (problem.empty())
            facts.Signed = verdict.Fields->Timestamp;
        else
            Problem(signedName + ": " + problem);
        found.emplace(name, facts);
    } catch (const ChangedWhileRead&) {
        Problem(signedName + ": changed while it was checked");
    } catch (const std::runtime_error& error) {
        Problem(signedName + ": cannot be read: " + error.what());
    }
}

void Checker::CheckCatalogue(int folder, const std::string& path, const std::map<std::string, Found>& found,
                             int programs) {
    const std::string signedName = path + platform::CatalogueFileName;
    const auto text = ReadSmall(folder, platform::CatalogueFileName, CatalogueLimit);
    const auto signature =
        ReadSmall(folder, std::string(platform::CatalogueFileName) + ".minisig", SignatureLimit);
    if (programs == 0) {
        // Without programs a folder has nothing to list, and a list there would vouch for
        // files that are gone.
        if (text || signature) Problem(signedName + ": a catalogue in a folder without programs");
        return;
    }
    if (!text) return Problem(signedName + ": missing (or not a readable file)");
    ++m_catalogues;
    const SignatureVerdict verdict = JudgeSignature(signature, m_key, DigestOf(*text), [&] { return *text; });
    if (!verdict.Fields) {
        Problem(signedName + ": " + verdict.Problem);
    } else if (const std::string problem = NamingProblem(*verdict.Fields, signedName, m_options.Now);
               !problem.empty()) {
        Problem(signedName + ": " + problem);
    } else if (!verdict.Fields->Expires) {
        Problem(signedName + ": its signature names no expiry");
    } else if (*verdict.Fields->Expires <= m_options.Now) {
        Problem(signedName + ": expired at " + UtcText(*verdict.Fields->Expires));
    }
    std::string problem;
    const auto catalogue = platform::ParseCatalogue(*text, problem);
    if (!catalogue) return Problem(signedName + ": unreadable: " + problem);
    if (catalogue->Folder != path) return Problem(signedName + ": lists the folder " + catalogue->Folder);
    CompareListed(path, *catalogue, found);
}

void Checker::CompareListed(const std::string& path, const platform::ServerCatalogue& catalogue,
                            const std::map<std::string, Found>& found) {
    const std::string list = std::string(platform::CatalogueFileName);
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
            Problem(path + name + ": " + list + " lists the time " + UtcText(listed.Modified) +
                    ", the file has " + UtcText(is.Modified));
        if (listed.Hash != is.Hash) Problem(path + name + ": " + list + " lists another BLAKE2b hash");
        if (file->second.Signed && listed.Signed != *file->second.Signed)
            Problem(path + name + ": " + list + " lists it signed at " + UtcText(listed.Signed) +
                    ", its signature was made at " + UtcText(*file->second.Signed));
    }
    for (const auto& [name, facts] : found)
        if (!catalogue.Files.contains(name)) Problem(path + name + ": not listed in " + list);
}

} // namespace

int CheckMirror(const PublishOptions& options, std::ostream& out, std::ostream& err) {
    const auto key = StartWithPublicKey(options.PublicKey, err);
    if (!key) return 1;
    const Descriptor mirror = OpenFolder(AT_FDCWD, options.Mirror, false);
    if (!mirror) {
        err << "hentraEn-publish: cannot open " << options.Mirror << ": " << std::strerror(errno) << '\n';
        return 1;
    }
    std::optional<Descriptor> lock;
    try {
        lock = LockMirror(mirror.Get(), false);
    } catch (const std::runtime_error& error) {
        err << "hentraEn-publish: cannot lock " << options.Mirror << '/' << LockFileName << ": "
            << error.what() << '\n';
        return 1;
    }
    if (!lock) {
        err << "hentraEn-publish: another publish of this mirror is running (" << options.Mirror
            << "): check it when that has ended\n";
        return 1;
    }
    RaiseOpenFileLimit();
    Checker checker(options, *key, out);
    Descriptor ftp;
    Descriptor ftp64;
    if (checker.CheckFolder(mirror.Get(), "ftp", "ftp/", ftp))
        checker.CheckFolder(ftp.Get(), "64", "ftp/64/", ftp64);
    else if (checker.Problems() == 0)
        checker.Problem(options.Mirror + ": holds neither ftp/ nor ftp/64/");
    if (checker.Problems() > 0) {
        err << "hentraEn-publish: " << options.Mirror << ": " << checker.Problems()
            << (checker.Problems() == 1 ? " problem" : " problems") << '\n';
        return 1;
    }
    out << options.Mirror << ": " << checker.Programs() << " programs and " << checker.Catalogues()
        << " catalogues check out\n";
    return 0;
}
