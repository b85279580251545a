#include "platform/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

constexpr std::string_view TemporaryPrefix = ".hentraEn-tmp-";

[[noreturn]] void ThrowCannotWrite(const std::string& path, int error) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

bool IsOwnLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid == geteuid();
}

// Replacing a read-only file by rename would succeed where writing it in place could not. Only
// the entry itself is looked at: a link that is being replaced lends nothing of its target.
int RefuseReadOnly(int folder, const std::string& name) {
    const std::optional<FileFacts> old = FactsAt(folder, name);
    // Nothing there, or an entry the rename replaces (a folder makes the rename fail).
    if (!old || old->Kind != FileKind::Regular) return 0;
    if ((old->Mode & S_IWUSR) == 0 || faccessat(folder, name.c_str(), W_OK, AT_EACCESS) != 0) return EACCES;
    return 0;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string LeafOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The umask as the kernel reports it (Linux 4.7 and later); nullopt when it does not.
std::optional<mode_t> ReportedUmask() {
    const std::optional<std::string> status = ReadWholeFile("/proc/self/status");
    if (!status) return std::nullopt;
    constexpr std::string_view Label = "\nUmask:";
    std::size_t at = status->find(Label);
    if (at == std::string::npos) return std::nullopt;
    at = status->find_first_not_of(" \t", at + Label.size());
    if (at == std::string::npos) return std::nullopt;
    const char* end = status->data() + status->size();
    unsigned mask = 0;
    const auto [rest, error] = std::from_chars(status->data() + at, end, mask, 8);
    if (error != std::errc() || rest == end || *rest != '\n' || mask > 0777) return std::nullopt;
    return static_cast<mode_t>(mask);
}

// A fresh name in the folder, made with O_EXCL so nothing prepared there is followed; the target's
// name is part of it only to tell a person what it was for.
int MakeTemporary(int folder, const std::string& target, std::string& name, Descriptor& file) {
    const std::string hint = target.substr(0, 64);
    for (int attempt = 0;; ++attempt) {
        unsigned char random[8];
        randombytes_buf(random, sizeof random);
        char hex[2 * sizeof random + 1];
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        name = std::string(TemporaryPrefix) + hex + "-" + hint;
        file = Descriptor(
            openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file) return 0;
        if (errno != EEXIST || attempt == 10) return errno;
    }
}

} // namespace

std::string ReplacedName(const std::string& path, LinkAtName links) {
    if (links != LinkAtName::FollowOwn || !IsOwnLink(path)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

void CheckReplaceable(const std::string& path, LinkAtName links) {
    if (const int error = RefuseReadOnly(CurrentFolder, ReplacedName(path, links)))
        ThrowCannotWrite(path, error);
}

unsigned NewFileMode() {
    if (const std::optional<mode_t> mask = ReportedUmask()) return 0666 & ~*mask;
    // Without the kernel's report the mask can only be read by setting it, and a file another
    // thread creates meanwhile gets the cleared mask: a last resort for old kernels.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool TakeModeAndOwner(int fd, int folder, const std::string& name) {
    const std::optional<FileFacts> old = FactsAt(folder, name);
    struct stat now {};
    if (!old || old->Kind != FileKind::Regular || fstat(fd, &now) != 0) return false;
    // The owner first: a change of owner clears the set-id bits, which the mode then gives back.
    if ((now.st_uid != old->Owner || now.st_gid != old->Group) && fchown(fd, old->Owner, old->Group) != 0) {
        // Only root may give a file away; a member of the old group may still give it that group,
        // the one that decides who reads it. Beyond that it stays this user's, as any file it makes.
        [[maybe_unused]] const int group = fchown(fd, static_cast<uid_t>(-1), old->Group);
    }
    fchmod(fd, old->Mode);
    return true;
}

int WriteAllBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

void SyncFolder(const std::string& folder) {
    // A folder that cannot be synced (some file systems refuse) only leaves the rename less
    // durable, which is no reason to report the save as failed.
    const Descriptor dir = OpenFolder(CurrentFolder, folder, FollowLink::Yes);
    if (dir) SyncFolder(dir.Get());
}

// O_NONBLOCK lets the open of a FIFO without a writer return at once; on a regular file it
// changes nothing.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(file.Get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

std::optional<std::string> ReadOwnFile(const std::string& path, std::size_t limit) {
    return ReadSmallFile(CurrentFolder, path, limit, SmallFileOwner::ThisUser);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, LinkAtName links) {
    AtomicFileWriter file;
    int error = file.Begin(path, links);
    if (error == 0) error = file.Write(bytes);
    if (error == 0) error = file.Commit();
    if (error != 0) ThrowCannotWrite(path, error);
}

bool TemporaryName(std::string_view name) {
    return name.starts_with(TemporaryPrefix);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_ownFolder(std::move(other.m_ownFolder)), m_folder(std::exchange(other.m_folder, -1)),
      m_target(std::move(other.m_target)), m_temporary(std::exchange(other.m_temporary, {})),
      m_temporaryPath(std::exchange(other.m_temporaryPath, {})), m_rules(other.m_rules),
      m_file(std::move(other.m_file)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
    if (this != &other) {
        Abandon();
        m_ownFolder = std::move(other.m_ownFolder);
        m_folder = std::exchange(other.m_folder, -1);
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, {});
        m_temporaryPath = std::exchange(other.m_temporaryPath, {});
        m_rules = other.m_rules;
        m_file = std::move(other.m_file);
    }
    return *this;
}

int AtomicFileWriter::Begin(const std::string& path, LinkAtName links) {
    Abandon();
    const std::string target = ReplacedName(path, links);
    const std::string folder = FolderOf(target);
    Descriptor opened = OpenFolder(CurrentFolder, folder, FollowLink::Yes);
    if (!opened) return errno;
    const int error = Begin(opened.Get(), folder + "/", LeafOf(target), ReplaceRules{});
    if (error == 0) m_ownFolder = std::move(opened);
    return error;
}

int AtomicFileWriter::Begin(int folder, const std::string& folderPath, const std::string& name,
                            const ReplaceRules& rules) {
    Abandon();
    if (rules.RefuseReadOnly)
        if (const int error = RefuseReadOnly(folder, name)) return error;
    if (const int error = MakeTemporary(folder, name, m_temporary, m_file)) {
        m_temporary.clear();
        return error;
    }
    m_folder = folder;
    m_target = name;
    m_temporaryPath = folderPath + m_temporary;
    m_rules = rules;
    return 0;
}

int AtomicFileWriter::Write(std::string_view bytes) {
    if (!m_file) return EBADF;
    return WriteAllBytes(m_file.Get(), bytes);
}

int AtomicFileWriter::ReadBack(std::size_t limit, std::string& bytes) {
    if (!m_file) return EBADF;
    // What stands at the name now: the other program may have made the file anew.
    Descriptor written(openat(m_folder, m_temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!written) return errno;
    struct stat info {};
    if (fstat(written.Get(), &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return EINVAL;
    bytes.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(written.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) return EFBIG;
    }
    m_file = std::move(written);
    return 0;
}

int AtomicFileWriter::Commit() {
    if (!m_file) return EBADF;
    int error = 0;
    if (!TakeModeAndOwner(m_file.Get(), m_folder, m_target) &&
        fchmod(m_file.Get(), m_rules.NewMode.value_or(NewFileMode())) != 0)
        error = errno;
    if (error == 0 && fsync(m_file.Get()) != 0) error = errno;
    // Closed before the rename, so that an error of the close is seen.
    if (const int closed = m_file.Close(); error == 0) error = closed;
    if (error == 0 && renameat(m_folder, m_temporary.c_str(), m_folder, m_target.c_str()) != 0) error = errno;
    if (error != 0) {
        Abandon();
        return error;
    }
    m_temporary.clear();
    m_temporaryPath.clear();
    if (m_rules.SyncFolder) SyncFolder(m_folder);
    m_ownFolder.Close();
    return 0;
}

void AtomicFileWriter::Abandon() {
    m_file.Close();
    if (!m_temporary.empty()) RemoveAt(m_folder, m_temporary);
    m_temporary.clear();
    m_temporaryPath.clear();
    m_ownFolder.Close();
}

FileLock::FileLock(const std::string& lockPath, std::chrono::milliseconds wait, LockKind kind)
    : FileLock(CurrentFolder, lockPath, wait, kind) {}

FileLock::FileLock(int folder, const std::string& name, std::chrono::milliseconds wait, LockKind kind) {
    // Read access is enough for flock, and lets a lock file that is not ours to write still serve.
    const int flags =
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (kind == LockKind::Exclusive ? O_CREAT : 0);
    Descriptor file(openat(folder, name.c_str(), flags, 0666));
    if (!file) {
        m_error = errno;
        if (kind == LockKind::Shared && m_error == ENOENT) {
            m_missing = true;
            m_error = 0;
            return;
        }
        m_problem = "cannot open " + name + ": " + std::strerror(m_error);
        return;
    }
    // Polled rather than blocking: a holder that hangs must not freeze the caller for good.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(file.Get(), (kind == LockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            m_file = std::move(file);
            return;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            m_busy = error == EWOULDBLOCK;
            m_error = error;
            m_problem = m_busy ? name + " stayed locked for " + std::to_string(wait.count()) + " ms"
                               : "cannot lock " + name + ": " + std::strerror(error);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace platform
