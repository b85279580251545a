/*
 * Opens, reads, lists and replaces the mirror's files through descriptors relative to their
 * folder, never following a link at the last step. ReadOnce hashes a program through one
 * descriptor and keeps it open with an fstat stamp; Unchanged and ContentOf later compare against
 * that stamp to tell whether the file was written or replaced since. NewFile reserves a temporary
 * name with O_EXCL, Write or another program fills it, and Commit renames it over the target,
 * after which the caller runs SyncFolder once. LockMirror takes a non-blocking flock on one lock
 * file so a publish and a check never overlap.
 */
#include "publish/MirrorFiles.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace publish {
namespace {

// NewFile builds every temporary name from this prefix and TemporaryName recognises leftovers by
// it, so both must keep using the same one.
constexpr std::string_view TemporaryPrefix = ".hentraEn-tmp-";

// Reads errno at the moment of the throw, so a caller that runs close() first must save and
// restore errno, as ListFolder does.
[[noreturn]] void ThrowErrno() {
    throw std::runtime_error(std::strerror(errno));
}

struct stat StatOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) ThrowErrno();
    return info;
}

// The change time is kept because any write or chmod moves it, even when the modification time is
// set back afterwards.
FileStamp StampFrom(const struct stat& info) {
    return {.Device = info.st_dev,
            .Inode = info.st_ino,
            .Size = info.st_size,
            .Modified = info.st_mtim,
            .Changed = info.st_ctim};
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// read() again after a signal, so an interrupted read is never taken for the end of the file.
ssize_t ReadSome(int fd, void* buffer, std::size_t size, off_t* at) {
    // With at, pread leaves the descriptor's offset alone, so ContentOf can reread a file whose
    // offset ReadOnce left at the end.
    for (;;) {
        const ssize_t got = at != nullptr ? pread(fd, buffer, size, *at) : read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

} // namespace

Descriptor::~Descriptor() {
    if (m_fd >= 0) close(m_fd);
}

// The own descriptor is closed before taking the other's; the self-move guard keeps the descriptor
// from being closed while still held.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

int Descriptor::Release() {
    return std::exchange(m_fd, -1);
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
           SameTime(a.Modified, b.Modified) && SameTime(a.Changed, b.Changed);
}

Descriptor OpenFolder(int parent, const std::string& name, bool noFollow) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0);
    return Descriptor(openat(parent, name.c_str(), flags));
}

// O_NONBLOCK: a FIFO put at the name between the listing and the open is not waited on.
ReadFile ReadOnce(int folder, const std::string& name) {
    ReadFile read;
    // With O_NOFOLLOW, a link at the name makes openat fail instead of reading what it points to.
    read.File = Descriptor(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!read.File) ThrowErrno();
    const struct stat info = StatOf(read.File.Get());
    if (!S_ISREG(info.st_mode)) throw std::runtime_error("not a regular file");
    // The stamp is taken before any byte is read, so a write during the loop shows up in the
    // second fstat.
    read.Stamp = StampFrom(info);
    crypto_generichash_state state;
    // Unkeyed hash whose output length is the digest's size.
    crypto_generichash_init(&state, nullptr, 0, read.Hash.size());
    std::vector<unsigned char> buffer(1 << 20);
    off_t total = 0;
    for (;;) {
        const ssize_t got = ReadSome(read.File.Get(), buffer.data(), buffer.size(), nullptr);
        if (got < 0) ThrowErrno();
        if (got == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        total += got;
    }
    crypto_generichash_final(&state, read.Hash.data(), read.Hash.size());
    // Example: fstat said 1000 bytes but the file grew to 1200 during the loop, so total is 1200,
    // not 1000, and ChangedWhileRead is thrown; a shrink is caught the same way.
    if (total != read.Stamp.Size || !SameStamp(StampFrom(StatOf(read.File.Get())), read.Stamp))
        throw ChangedWhileRead();
    return read;
}

bool Unchanged(int folder, const std::string& name, const ReadFile& file) {
    struct stat now {};
    struct stat atName {};
    // The descriptor's stamp catches writes to the file itself; a rename over the name leaves that
    // stamp untouched, so the name is also looked up to see whether it still points to the same
    // device and inode.
    if (fstat(file.File.Get(), &now) != 0 || !SameStamp(StampFrom(now), file.Stamp)) return false;
    return fstatat(folder, name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 && atName.st_dev == now.st_dev &&
           atName.st_ino == now.st_ino;
}

std::string ContentOf(const ReadFile& file) {
    // The buffer has exactly the stamped size; a read that returns 0 before it is full means the
    // file shrank.
    std::string bytes(static_cast<std::size_t>(file.Stamp.Size), '\0');
    off_t at = 0;
    while (at < file.Stamp.Size) {
        const ssize_t got =
            ReadSome(file.File.Get(), bytes.data() + at, bytes.size() - static_cast<std::size_t>(at), &at);
        if (got < 0) ThrowErrno();
        if (got == 0) throw ChangedWhileRead();
        at += got;
    }
    if (!SameStamp(StampFrom(StatOf(file.File.Get())), file.Stamp)) throw ChangedWhileRead();
    return bytes;
}

// Every failure gives nullopt instead of a throw. The limit is checked against st_size and again
// while reading, so a file that grows after the fstat stops being read once its bytes pass limit.
std::optional<std::string> ReadSmall(int folder, const std::string& name, std::size_t limit) {
    const Descriptor file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > limit)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ReadSome(file.Get(), buffer, sizeof buffer, nullptr);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) return std::nullopt;
    }
    return bytes;
}

std::vector<FolderEntry> ListFolder(int folder) {
    // closedir closes the descriptor it was given: the folder's own stays open.
    const int copy = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) ThrowErrno();
    DIR* listing = fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        close(copy);
        errno = error;
        ThrowErrno();
    }
    // The duplicate shares its offset with the folder's descriptor, so an earlier listing through
    // that descriptor could have left it at the end; rewinding starts from the first entry.
    rewinddir(listing);
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // and only a nonzero errno means failure.
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{.Name = name};
        // Gone between the listing and the look: it is not there to publish.
        if (fstatat(folder, name.c_str(), &found.Info, AT_SYMLINK_NOFOLLOW) == 0) entries.push_back(found);
        errno = 0;
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    closedir(listing);
    if (error != 0) {
        errno = error;
        ThrowErrno();
    }
    // Sorted so the order no longer depends on the file system's listing order.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool TemporaryName(std::string_view name) {
    return name.starts_with(TemporaryPrefix);
}

NewFile::NewFile(int folder, const std::string& folderPath, const std::string& target)
    : m_folder(folder), m_target(target) {
    // The target's name is part of the temporary one only to tell a person what it was for.
    const std::string hint = target.substr(0, 64);
    // Only an existing name leads to another try, up to eleven in all; any other error throws at
    // once.
    for (int attempt = 0;; ++attempt) {
        unsigned char random[8];
        randombytes_buf(random, sizeof random);
        char hex[2 * sizeof random + 1];
        // Eight random bytes become sixteen hex digits, plus the terminator that hex is sized for.
        sodium_bin2hex(hex, sizeof hex, random, sizeof random);
        const std::string name = std::string(TemporaryPrefix) + hex + "-" + hint;
        const int fd =
            openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Only the name is kept; Write reopens it with O_TRUNC, so each Write replaces the
            // whole content.
            close(fd);
            m_temporary = name;
            m_path = folderPath + name;
            return;
        }
        if (errno != EEXIST || attempt == 10) ThrowErrno();
    }
}

// The other's temporary name is emptied so that its destructor unlinks nothing.
NewFile::NewFile(NewFile&& other) noexcept
    : m_folder(other.m_folder), m_target(std::move(other.m_target)),
      m_temporary(std::exchange(other.m_temporary, {})), m_path(std::move(other.m_path)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
    if (this != &other) {
        // The temporary file this object held is removed before it takes over the other's.
        Abandon();
        m_folder = other.m_folder;
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, {});
        m_path = std::move(other.m_path);
    }
    return *this;
}

void NewFile::Write(std::string_view bytes) {
    const Descriptor file(openat(m_folder, m_temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
    if (!file) ThrowErrno();
    if (const int error = platform::WriteAllBytes(file.Get(), bytes); error != 0) {
        errno = error;
        ThrowErrno();
    }
    // Flushed before Commit's rename, so a crash after the rename cannot leave an empty file at
    // the target.
    if (fsync(file.Get()) != 0) ThrowErrno();
}

std::string NewFile::ReadBack(std::size_t limit) {
    const Descriptor file(
        openat(m_folder, m_temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) ThrowErrno();
    if (!S_ISREG(StatOf(file.Get()).st_mode)) throw std::runtime_error("not a regular file");
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ReadSome(file.Get(), buffer, sizeof buffer, nullptr);
        if (got < 0) ThrowErrno();
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > limit) throw std::runtime_error("larger than a signature can be");
    }
    // Flushed here because the program that wrote it may not have done so.
    if (fsync(file.Get()) != 0) ThrowErrno();
    return bytes;
}

void NewFile::Commit() {
    if (renameat(m_folder, m_temporary.c_str(), m_folder, m_target.c_str()) != 0) ThrowErrno();
    // Cleared only after a successful rename: on failure the temporary name stays and the
    // destructor removes the file.
    m_temporary.clear();
}

void NewFile::Abandon() {
    // The unlink result is not checked, since this also runs from the destructor.
    if (!m_temporary.empty()) unlinkat(m_folder, m_temporary.c_str(), 0);
    m_temporary.clear();
}

void SyncFolder(int folder) {
    // Some file systems cannot flush a folder at all; the renames are done either way.
    if (fsync(folder) != 0 && errno != EINVAL && errno != ENOTSUP) ThrowErrno();
}

std::optional<Descriptor> LockMirror(int mirror, bool exclusive) {
    // Read access is enough for flock, and lets a check lock a mirror it may not write.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (exclusive ? O_CREAT : 0);
    // O_CREAT only for an exclusive lock: a check never creates the file.
    Descriptor lock(openat(mirror, LockFileName, flags, 0666));
    if (!lock) {
        // An engaged optional holding an invalid Descriptor: the shared lock counts as taken
        // without a file, unlike nullopt, which means another run holds it.
        if (!exclusive && errno == ENOENT) return Descriptor();
        ThrowErrno();
    }
    // LOCK_NB: never waits; a lock held elsewhere gives EWOULDBLOCK and so nullopt.
    if (flock(lock.Get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::nullopt;
        ThrowErrno();
    }
    return lock;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    // Only the soft limit moves, up to the hard one; nothing is done when it is already there or
    // getrlimit fails.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    // Not raised: a mirror of more programs than the limit fails at the open, and says so.
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace publish
