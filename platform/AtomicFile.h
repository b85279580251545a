#pragma once
// Whole-file reads and crash-safe whole-file writes, and the lock that lets several processes
// read, change and replace one file in turn.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// The file's bytes; nullopt when it does not exist, cannot be read, or is not a regular file. A
// FIFO, device or socket at the path is opened without waiting and never read: it could block
// the caller or never end.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The bytes of a small file this program keeps beside another (at most limit of them): read only
// when path names a regular file of this user's with no second name, never through a symbolic
// link; nullopt for anything else, a missing or larger file included.
std::optional<std::string> ReadOwnFile(const std::string& path, std::size_t limit);

// What a symbolic link standing at the name means to a whole-file write.
enum class LinkAtName {
    Replace,   // the link itself is replaced by the new file; what it points to stays untouched
    FollowOwn, // a link this user made is written through (a settings file kept elsewhere stays
               // linked); a link that belongs to anyone else is replaced like the above
};

// Writes the bytes to a temporary file in the same folder, flushes it to disk and renames it over
// path, so a crash leaves either the old file or the new one, never a torn one. The temporary
// file is made with O_EXCL, so nothing prepared at its name is followed. A file that existed
// keeps its permission bits; a read-only one (no owner write bit, or not writable by this
// process) is not replaced. Throws std::runtime_error("cannot write <path>: <reason>"); no
// temporary file is left then.
void WriteFileAtomically(const std::string& path, std::string_view bytes, LinkAtName links = LinkAtName::Replace);
// The name whose entry such a write replaces: path itself, or the target of a link of this user's
// when links is FollowOwn.
std::string ReplacedName(const std::string& path, LinkAtName links);
// Throws as WriteFileAtomically would when the file at path is one it refuses to replace (read-only).
void CheckReplaceable(const std::string& path, LinkAtName links);

// An exclusive lock (flock) on the file lockPath, held while the object lives, so that processes
// which read a file, change it and replace it whole take turns. The lock file is created when
// missing, never through a symbolic link, and stays: removing it would let two processes lock two
// different files. Another holder is waited for up to wait. A lock that cannot be had is no
// error: Held() is false and Problem() says why; the caller decides whether to go on without it.
class FileLock {
public:
    FileLock(const std::string& lockPath, std::chrono::milliseconds wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return m_fd >= 0; }
    const std::string& Problem() const { return m_problem; }

private:
    int m_fd = -1;
    std::string m_problem;
};

// A whole-file write in pieces, for a file that is written bit by bit before it takes its place
// (WriteFileAtomically is one such write): the bytes go to a temporary file in the same folder,
// made with O_EXCL, which replaces the named file only at Commit(). The new file gets the
// permission bits of the regular file it replaces, else those of any new file; a read-only file
// is not replaced. A write abandoned, failed or never committed removes its temporary file and
// leaves the named file as it was. Each step returns 0 or the errno of its failure.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() { Abandon(); }
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Starts a write that will replace path, abandoning one under way; EACCES when the file there
    // is read-only.
    int Begin(const std::string& path, LinkAtName links = LinkAtName::Replace);
    // Appends the bytes; EBADF when no write is under way.
    int Write(std::string_view bytes);
    // Flushes the file to disk and renames it over the named one; EBADF when no write is under way.
    // A commit that fails abandons the write.
    int Commit();
    // Removes the temporary file, if any.
    void Abandon();
    bool Active() const { return m_fd >= 0; }

private:
    std::string m_target;    // the entry the commit replaces
    std::string m_temporary; // the file being written
    int m_fd = -1;
};

// Writes all bytes to the descriptor, again after a short write; 0 or the errno of the failure.
int WriteAllBytes(int fd, std::string_view bytes);
// The permission bits a new file gets: 0666 less the umask.
mode_t NewFileMode();
// The permission bits of the regular file standing at path, looked at as an entry (a symbolic link
// there lends nothing of its target); nullopt when nothing, or something else, stands there. A file
// that takes its place keeps them, so a replacement changes the content and never who may read it.
std::optional<mode_t> ModeOfFileAt(const std::string& path);
// Flushes the folder's entries to disk, so a rename into it survives a crash; failures are ignored
// (the file is in place already).
void SyncFolder(const std::string& folder);

} // namespace platform
