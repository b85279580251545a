/*
 * Reads and checks files through names looked up in an open folder's descriptor. FactsFrom turns a
 * stat result into FileFacts, and SameStamp compares device, inode, size and the modification and
 * change times down to nanoseconds. ReadAndHash opens the file without following a link, hashes it
 * in 1 MiB pieces and compares its facts before and after. It keeps the descriptor so that
 * StillTheFileRead and ContentOf can later confirm the file is unchanged. Readers throw
 * std::runtime_error carrying strerror's text, while openers and RemoveAt report errno.
 */
#include "platform/FolderFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// CurrentFolder is passed unchanged to every *at call, so it must equal AT_FDCWD.
static_assert(CurrentFolder == AT_FDCWD);

namespace {

[[noreturn]] void ThrowErrno() {
    throw std::runtime_error(std::strerror(errno));
}

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Folder;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

FileFacts FactsFrom(const struct stat& info) {
    // Only the permission, setuid, setgid and sticky bits go into Mode; the type bits are already
    // in Kind.
    return {.Kind = KindOf(info.st_mode),
            .Mode = static_cast<unsigned>(info.st_mode & 07777),
            .Owner = info.st_uid,
            .Group = info.st_gid,
            .Links = static_cast<unsigned>(info.st_nlink),
            .Device = info.st_dev,
            .Inode = info.st_ino,
            .Size = info.st_size,
            .Modified = info.st_mtim.tv_sec,
            .ModifiedNanoseconds = info.st_mtim.tv_nsec,
            .Changed = info.st_ctim.tv_sec,
            .ChangedNanoseconds = info.st_ctim.tv_nsec};
}

// O_NONBLOCK: a FIFO put at the name is never waited on; on a regular file it changes nothing.
Descriptor OpenToRead(int folder, const std::string& name, FollowLink follow = FollowLink::No) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow == FollowLink::No ? O_NOFOLLOW : 0);
    return Descriptor(openat(folder, name.c_str(), flags));
}

// Again after a signal, so an interrupted read is never taken for the end of the file.
ssize_t ReadSome(int fd, void* buffer, std::size_t size, const off_t* at) {
    for (;;) {
        const ssize_t got = at != nullptr ? pread(fd, buffer, size, *at) : read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

} // namespace

bool SameStamp(const FileFacts& a, const FileFacts& b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.Modified == b.Modified &&
           a.ModifiedNanoseconds == b.ModifiedNanoseconds && a.Changed == b.Changed &&
           a.ChangedNanoseconds == b.ChangedNanoseconds;
}

FileFacts FactsOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) ThrowErrno();
    return FactsFrom(info);
}

std::optional<FileFacts> FactsAt(int folder, const std::string& name) {
    struct stat info {};
    // A link at name yields its own facts. On failure errno is left as fstatat set it.
    if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return FactsFrom(info);
}

Descriptor OpenFolder(int parent, const std::string& name, FollowLink follow) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == FollowLink::No ? O_NOFOLLOW : 0);
    return Descriptor(openat(parent, name.c_str(), flags));
}

std::vector<FolderEntry> ListFolderAt(int folder) {
    // closedir closes the descriptor it was given: the folder's own stays open.
    Descriptor copy(fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!copy) ThrowErrno();
    DIR* listing = fdopendir(copy.Get());
    if (listing == nullptr) ThrowErrno();
    // Released only after fdopendir succeeds: before that, a throw lets the Descriptor close the
    // copy; after it, closedir does.
    copy.Release();
    // The duplicate shares its read position with folder, so a listing made earlier through folder
    // would otherwise make this one start at the end.
    rewinddir(listing);
    std::vector<FolderEntry> entries;
    // readdir returns null both at the end and on failure, and only errno tells the two apart.
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            if (const std::optional<FileFacts> facts = FactsAt(folder, name))
                entries.push_back({.Name = name,
                                   .IsFolder = facts->Kind == FileKind::Folder,
                                   .IsLink = facts->Kind == FileKind::Link,
                                   .Facts = *facts});
        // Cleared on every pass because FactsAt may have set errno for an entry that vanished.
        errno = 0;
    }
    // Saved before closedir can overwrite it.
    const int error = errno;
    closedir(listing);
    if (error != 0) {
        errno = error;
        ThrowErrno();
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.Name < b.Name; });
    return entries;
}

HashedFile ReadAndHash(int folder, const std::string& name) {
    HashedFile read;
    read.File = OpenToRead(folder, name);
    if (!read.File) ThrowErrno();
    read.Facts = FactsOf(read.File.Get());
    if (read.Facts.Kind != FileKind::Regular) throw std::runtime_error("not a regular file");
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, read.Hash.size());
    std::vector<unsigned char> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t got = ReadSome(read.File.Get(), buffer.data(), buffer.size(), nullptr);
        if (got < 0) ThrowErrno();
        if (got == 0) break;
        crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        total += got;
    }
    crypto_generichash_final(&state, read.Hash.data(), read.Hash.size());
    // A length that differs from the size fstat gave means the file grew or shrank. A write that
    // keeps the size still moves the modification or change time, which SameStamp compares.
    if (total != read.Facts.Size || !SameStamp(FactsOf(read.File.Get()), read.Facts))
        throw ChangedWhileRead();
    return read;
}

bool StillTheFileRead(int folder, const std::string& name, const HashedFile& file) {
    struct stat now {};
    // The open file must be unwritten, and the name must still lead to the same device and inode.
    // This second check catches another file renamed over the name.
    if (fstat(file.File.Get(), &now) != 0 || !SameStamp(FactsFrom(now), file.Facts)) return false;
    const std::optional<FileFacts> atName = FactsAt(folder, name);
    return atName && atName->Device == file.Facts.Device && atName->Inode == file.Facts.Inode;
}

std::string ContentOf(const HashedFile& file) {
    std::string bytes(static_cast<std::size_t>(file.Facts.Size), '\0');
    off_t at = 0;
    while (at < file.Facts.Size) {
        const ssize_t got =
            ReadSome(file.File.Get(), bytes.data() + at, bytes.size() - static_cast<std::size_t>(at), &at);
        if (got < 0) ThrowErrno();
        // Reaching the end before Size bytes means the file shrank.
        if (got == 0) throw ChangedWhileRead();
        at += got;
    }
    if (!SameStamp(FactsOf(file.File.Get()), file.Facts)) throw ChangedWhileRead();
    return bytes;
}

std::optional<std::string> ReadSmallFile(int folder, const std::string& name, std::size_t limit,
                                         SmallFileOwner owner, FollowLink follow) {
    const Descriptor file = OpenToRead(folder, name, follow);
    struct stat info {};
    if (!file || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > limit)
        return std::nullopt;
    // A link count of 1 means no second name elsewhere can reach the same file.
    if (owner == SmallFileOwner::ThisUser && (info.st_nlink != 1 || info.st_uid != geteuid()))
        return std::nullopt;
    // One byte more than the limit: a file grown past it since fstat is not the small file it was.
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ReadSome(file.Get(), bytes.data() + filled, bytes.size() - filled, nullptr);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // With a limit of 4096 the buffer holds 4097 bytes, so filling all of them shows the file grew
    // past the limit after fstat.
    if (filled > limit) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

int RemoveAt(int folder, const std::string& name) {
    return unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int SyncFolder(int folder) {
    // EINVAL and ENOTSUP come from file systems that cannot flush a folder, and those count as
    // success.
    if (fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP) return 0;
    return errno;
}

} // namespace platform
