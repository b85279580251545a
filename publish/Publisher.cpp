#include "publish/Publisher.h"

#include "platform/ServerCatalogue.h"
#include "platform/Signature.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sodium.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const Folders[] = {"ftp/", "ftp/64/"};
constexpr std::int64_t Day = 24 * 60 * 60;

struct Tally {
    int Signed = 0, Kept = 0, Skipped = 0, Failed = 0, Catalogues = 0;
};

std::optional<std::string> ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The file's BLAKE2b-512 hash, read in 1 MiB pieces; nullopt when it cannot be read.
std::optional<platform::Digest> HashOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    if (in.bad()) return std::nullopt;
    platform::Digest digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

std::string Comment(std::int64_t now, const std::string& signedName, std::optional<std::int64_t> expires) {
    std::string text = "timestamp:" + std::to_string(now) + "\tfile:" + signedName;
    if (expires) text += "\texpires:" + std::to_string(*expires);
    return text;
}

std::string Date(std::int64_t instant) {
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

class FolderPublisher {
public:
    FolderPublisher(const PublishOptions& options, const platform::SigningKey& key, std::ostream& out,
                    std::ostream& err, Tally& tally)
        : m_options(options), m_key(key), m_out(out), m_err(err), m_tally(tally) {}

    void Run(const std::string& folder);

private:
    // The trusted fields of the signature file when it was made by the key and verifies for the
    // file with digest (or, for a legacy signature, the bytes at file); nullopt otherwise.
    std::optional<platform::TrustedFields> Verified(const std::string& signature, const std::string& file,
                                                    const platform::Digest& digest) const;
    // The signing time of the signature when it verifies for the file, names signedName, was not
    // made ahead of the clock and, with neededUntil, expires no earlier; nullopt otherwise.
    std::optional<std::int64_t> StillMatches(const std::string& signature, const std::string& file,
                                             const platform::Digest& digest, const std::string& signedName,
                                             std::optional<std::int64_t> neededUntil) const;
    // Signs file into signature through a temporary file; its signing time once it is in place
    // and verifies, nullopt (the failure reported) otherwise.
    std::optional<std::int64_t> Sign(const std::string& file, const std::string& signature,
                                     const std::string& comment, const platform::Digest& digest,
                                     const std::string& signedName);
    // The catalogue entry of one program file, its signature kept or made; nullopt when it failed.
    std::optional<platform::CatalogueEntry> PublishFile(const std::string& folder, const std::string& name,
                                                        const struct stat& info);
    bool PublishCatalogue(const std::string& folder, const std::string& path,
                          const platform::ServerCatalogue& catalogue);
    // A folder without programs has nothing to vouch for: a catalogue left from an earlier
    // publish would still vouch for files that are gone, so it is removed with its signature.
    void LeaveWithoutCatalogue(const std::string& folder, const std::string& path);
    void Fail(const std::string& what) {
        m_err << "hentraEn-publish: " << what << '\n';
        ++m_tally.Failed;
    }

    const PublishOptions& m_options;
    const platform::SigningKey& m_key;
    std::ostream& m_out;
    std::ostream& m_err;
    Tally& m_tally;
};

std::optional<platform::TrustedFields> FolderPublisher::Verified(const std::string& signature,
                                                                 const std::string& file,
                                                                 const platform::Digest& digest) const {
    const auto text = ReadWhole(signature);
    if (!text) return std::nullopt;
    std::string problem;
    const auto parsed = platform::ParseMinisig(*text, problem);
    if (!parsed || parsed->Signer != m_key.Id) return std::nullopt;
    bool matches = false;
    if (parsed->Prehashed()) {
        matches = platform::VerifiesDigest(*parsed, m_key, digest);
    } else if (parsed->Legacy()) {
        const auto bytes = ReadWhole(file);
        matches = bytes && platform::VerifiesContent(*parsed, m_key, *bytes);
    }
    if (!matches || !platform::VerifiesTrustedComment(*parsed, m_key)) return std::nullopt;
    return platform::ParseTrustedComment(parsed->TrustedComment);
}

std::optional<std::int64_t> FolderPublisher::StillMatches(const std::string& signature,
                                                          const std::string& file,
                                                          const platform::Digest& digest,
                                                          const std::string& signedName,
                                                          std::optional<std::int64_t> neededUntil) const {
    const auto fields = Verified(signature, file, digest);
    // Without its time the signature cannot give the catalogue the file's signing time.
    if (!fields || !fields->Timestamp || fields->File != signedName) return std::nullopt;
    // A signature made ahead of the clock would be refused by every updater.
    if (*fields->Timestamp > m_options.Now + Day) return std::nullopt;
    if (neededUntil && !(fields->Expires && *fields->Expires >= *neededUntil)) return std::nullopt;
    return fields->Timestamp;
}

std::optional<std::int64_t> FolderPublisher::Sign(const std::string& file, const std::string& signature,
                                                  const std::string& comment, const platform::Digest& digest,
                                                  const std::string& signedName) {
    const std::string temporary = signature + ".new";
    std::vector<std::string> words{m_options.Minisign, "-S", "-q", "-s", m_options.SecretKey,
                                   "-m", file, "-x", temporary, "-t", comment};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // Standard input and error stay the maker's: minisign asks for the key's password there.
    if (const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
        Fail("cannot start " + m_options.Minisign + ": " + std::strerror(error));
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::remove(temporary.c_str());
        Fail(m_options.Minisign + " could not sign " + file);
        return std::nullopt;
    }
    // A key pair that does not belong together would publish signatures nobody can check.
    if (!Verified(temporary, file, digest)) {
        std::remove(temporary.c_str());
        Fail("the new signature of " + file + " does not verify with " + m_options.PublicKey +
             " (is it the secret key's public key?)");
        return std::nullopt;
    }
    const auto signedAt = StillMatches(temporary, file, digest, signedName, std::nullopt);
    if (!signedAt) {
        std::remove(temporary.c_str());
        Fail("the new signature of " + file + " does not carry the trusted comment asked for (" + comment +
             ")");
        return std::nullopt;
    }
    if (std::rename(temporary.c_str(), signature.c_str()) != 0) {
        Fail("cannot put " + signature + " in place: " + std::strerror(errno));
        std::remove(temporary.c_str());
        return std::nullopt;
    }
    return signedAt;
}

bool FolderPublisher::PublishCatalogue(const std::string& folder, const std::string& path,
                                       const platform::ServerCatalogue& catalogue) {
    const std::string text = platform::WriteCatalogue(catalogue);
    const std::string signedName = folder + platform::CatalogueFileName;
    const std::string signature = path + ".minisig";
    const std::int64_t validity = static_cast<std::int64_t>(m_options.ExpiresDays) * Day;
    platform::Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    // Unchanged and valid for at least half its time yet: kept, so republishing changes nothing.
    if (ReadWhole(path) == text && StillMatches(signature, path, digest, signedName, m_options.Now + validity / 2)) {
        m_out << folder << ": kept " << platform::CatalogueFileName << " (" << catalogue.Files.size() << " files)\n";
        return true;
    }
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.flush();
        if (!file) {
            Fail("cannot write " + temporary);
            return false;
        }
    }
    const std::int64_t expires = m_options.Now + validity;
    const auto signedAt =
        Sign(temporary, signature, Comment(m_options.Now, signedName, expires), digest, signedName);
    if (!signedAt || std::rename(temporary.c_str(), path.c_str()) != 0) {
        if (signedAt) Fail("cannot put " + path + " in place: " + std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    ++m_tally.Catalogues;
    m_out << folder << ": signed " << platform::CatalogueFileName << " (" << catalogue.Files.size()
          << " files, expires " << Date(expires) << ")\n";
    return true;
}

void FolderPublisher::LeaveWithoutCatalogue(const std::string& folder, const std::string& path) {
    m_out << folder << ": no program files: left without a catalogue\n";
    // The list goes before its signature: a signature without its list vouches for nothing.
    for (const std::string& stale : {path, path + ".minisig"}) {
        std::error_code error;
        if (fs::remove(stale, error))
            m_out << folder << ": removed " << fs::path(stale).filename().string()
                  << " of an earlier publish\n";
        else if (error)
            Fail("cannot remove " + stale + ": " + error.message());
    }
}

std::optional<platform::CatalogueEntry>
FolderPublisher::PublishFile(const std::string& folder, const std::string& name, const struct stat& info) {
    const std::string path = m_options.Mirror + "/" + folder + name;
    const auto digest = HashOf(path);
    if (!digest) {
        Fail("cannot read " + path);
        return std::nullopt;
    }
    const std::string signedName = folder + name;
    auto signedAt = StillMatches(path + ".minisig", path, *digest, signedName, std::nullopt);
    if (signedAt) {
        m_out << folder << ": kept " << name << '\n';
        ++m_tally.Kept;
    } else {
        signedAt = Sign(path, path + ".minisig", Comment(m_options.Now, signedName, std::nullopt), *digest,
                        signedName);
        if (!signedAt) return std::nullopt;
        m_out << folder << ": signed " << name << '\n';
        ++m_tally.Signed;
    }
    return platform::CatalogueEntry{.Size = static_cast<std::int64_t>(info.st_size),
                                    .Modified = static_cast<std::int64_t>(info.st_mtim.tv_sec),
                                    .Signed = *signedAt,
                                    .Hash = *digest};
}

void FolderPublisher::Run(const std::string& folder) {
    const std::string root = m_options.Mirror + "/" + folder;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error))) {
        m_out << folder << ": skipped: no such folder in the mirror\n";
        return;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root, error))
        names.push_back(entry.path().filename().string());
    if (error) return Fail("cannot list " + root + ": " + error.message());
    std::sort(names.begin(), names.end());

    platform::ServerCatalogue catalogue;
    catalogue.Folder = folder;
    int programs = 0;
    for (const std::string& name : names) {
        const std::string path = root + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) continue; // the other server folder, or the maker's own
        if (name.ends_with(".minisig") || name == platform::CatalogueFileName || name.ends_with(".new")) continue;
        const auto skip = [&](const char* why) {
            m_out << folder << ": skipped " << name << ": " << why << '\n';
            ++m_tally.Skipped;
        };
        if (!S_ISREG(info.st_mode)) {
            skip("not a regular file");
            continue;
        }
        if (name.front() == '.') {
            skip("a hidden file");
            continue;
        }
        if (!platform::CatalogueName(name)) {
            skip("a name a catalogue cannot hold (tab or line end)");
            continue;
        }
        ++programs;
        if (const auto entry = PublishFile(folder, name, info)) catalogue.Files.emplace(name, *entry);
    }
    if (programs == 0) return LeaveWithoutCatalogue(folder, root + platform::CatalogueFileName);
    // A catalogue vouches for the whole folder: one that left out a failed file, or listed it
    // without its signing time, would vouch for a state the folder is not in.
    if (catalogue.Files.size() != static_cast<std::size_t>(programs)) {
        const std::size_t failed = static_cast<std::size_t>(programs) - catalogue.Files.size();
        m_err << "hentraEn-publish: " << folder << ": " << platform::CatalogueFileName
              << " not written: " << failed << " of " << programs << " programs failed\n";
        return;
    }
    PublishCatalogue(folder, root + platform::CatalogueFileName, catalogue);
}

} // namespace

int Publish(const PublishOptions& options, std::ostream& out, std::ostream& err) {
    Tally tally;
    if (sodium_init() < 0) {
        err << "hentraEn-publish: cannot start libsodium\n";
        return 1;
    }
    const auto keyText = ReadWhole(options.PublicKey);
    std::optional<platform::SigningKey> key;
    if (keyText) {
        // minisign's public key file: an untrusted comment, then the key.
        const std::size_t second = keyText->find('\n');
        key = platform::ParseSigningKey(second == std::string::npos ? *keyText : keyText->substr(second + 1));
    }
    if (!key) {
        err << "hentraEn-publish: " << options.PublicKey << " holds no minisign public key\n";
        return 1;
    }
    bool anyFolder = false;
    for (const char* folder : Folders) {
        anyFolder = anyFolder || fs::is_directory(options.Mirror + "/" + folder);
        FolderPublisher(options, *key, out, err, tally).Run(folder);
    }
    if (!anyFolder) {
        err << "hentraEn-publish: " << options.Mirror << " holds neither ftp/ nor ftp/64/\n";
        return 1;
    }
    out << tally.Signed << " signed, " << tally.Kept << " kept, " << tally.Skipped << " skipped, "
        << tally.Catalogues << " catalogues signed, " << tally.Failed << " failures\n";
    return tally.Failed == 0 ? 0 : 1;
}
