#pragma once
// Whole-file reads and crash-safe whole-file writes, and the lock that lets several processes
// read, change and replace one file in turn: the file layer of the updater and the maker's tool alike.
#include "platform/FolderFiles.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file's bytes; nullopt when it does not exist, cannot be read, or is not a regular file. A
// FIFO, device or socket at the path is opened without waiting and never read: it could block
// the caller or never end.
std::optional<std::string> ReadWholeFile(const std::string& path);
// The bytes of a small file this program keeps beside another (at most limit of them): read only
// when path names a regular file of this user's with no second name, never through a symbolic
// link; nullopt for anything else, a missing or larger file included (ReadSmallFile of
// FolderFiles.h, for a path).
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

// Which lock a FileLock takes.
enum class LockKind {
    Exclusive, // one holder; the lock file is created when missing
    Shared,    // any number of holders, while nobody holds it exclusively; never creates the file
};

// A lock (flock) on a lock file, held while the object lives, so that processes which read a file,
// change it and replace it whole take turns, or one run of a program works on a folder at a time.
// The lock file is never opened through a symbolic link, and stays: removing it would let two
// processes lock two different files. Another holder is waited for up to wait (0: tried once). A
// lock that cannot be had is no error: Held() is false, Busy() tells whether another process kept
// it, Problem() says why; the caller decides whether to go on without it.
class FileLock {
public:
    FileLock(const std::string& lockPath, std::chrono::milliseconds wait,
             LockKind kind = LockKind::Exclusive);
    // The lock file name in the open folder.
    FileLock(int folder, const std::string& name, std::chrono::milliseconds wait, LockKind kind);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool Held() const { return static_cast<bool>(m_file); }
    // Another process held it all the wait.
    bool Busy() const { return m_busy; }
    // Shared only: there is no lock file, so nobody can hold it exclusively.
    bool Missing() const { return m_missing; }
    // Why it is not held: "cannot open PATH: reason", "cannot lock PATH: reason", "PATH stayed
    // locked for N ms"; empty when it is, or is Missing().
    const std::string& Problem() const { return m_problem; }
    // The errno of an open or lock that failed; 0 otherwise.
    int Error() const { return m_error; }

private:
    Descriptor m_file; // closing the only descriptor releases the lock
    bool m_busy = false;
    bool m_missing = false;
    std::string m_problem;
    int m_error = 0;
};

// What a whole-file replacement does beside writing the bytes.
struct ReplaceRules {
    // A read-only file (no owner write bit, or not writable by this process) is not replaced.
    bool RefuseReadOnly = true;
    // The permission bits of the new file when no regular file is replaced; NewFileMode() when none.
    std::optional<unsigned> NewMode;
    // Commit flushes the folder; false leaves that to the caller (SyncFolder of FolderFiles.h), once
    // for several files put in place together.
    bool SyncFolder = true;
};

// A whole-file write in pieces, for a file that is written bit by bit, or by another program,
// before it takes its place (WriteFileAtomically is one such write): the bytes go to a temporary
// file in the same folder, made with O_EXCL under a name TemporaryName() knows, which replaces the
// named file only at Commit(), flushed to disk first. The new file keeps the permission bits, owner
// and group of the regular file it replaces (the owner and group as far as this process may give
// them), else it gets the rules' NewMode; until the commit it is the writer's alone. A write
// abandoned, failed or never committed removes its temporary file and leaves the named file as it
// was. Each step returns 0 or the errno of its failure.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter() { Abandon(); }
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Starts a write that will replace path, abandoning one under way; EACCES when the file there
    // is read-only.
    int Begin(const std::string& path, LinkAtName links = LinkAtName::Replace);
    // Starts a write that will replace name in the open folder, which other programs reach as
    // folderPath ("MIRROR/ftp/64/", ending in '/'); the folder must stay open until the write ends.
    // A link at name is replaced itself.
    int Begin(int folder, const std::string& folderPath, const std::string& name, const ReplaceRules& rules);
    // Appends the bytes; EBADF when no write is under way.
    int Write(std::string_view bytes);
    // The temporary file by path, for another program to write; empty when no write is under way.
    const std::string& TemporaryPath() const { return m_temporaryPath; }
    // What another program wrote at TemporaryPath() (it must still be a regular file there), at
    // most limit bytes (EFBIG beyond); it is what Commit() then puts in place.
    int ReadBack(std::size_t limit, std::string& bytes);
    // Flushes the file to disk and renames it over the named one; EBADF when no write is under way.
    // A commit that fails abandons the write.
    int Commit();
    // Removes the temporary file, if any.
    void Abandon();
    bool Active() const { return static_cast<bool>(m_file); }

private:
    Descriptor m_ownFolder; // the folder of a path, opened by Begin(path)
    int m_folder = -1;
    std::string m_target;        // the entry the commit replaces, in the folder
    std::string m_temporary;     // the file being written, in the folder
    std::string m_temporaryPath; // the same as other programs reach it
    ReplaceRules m_rules;
    Descriptor m_file;
};

// Whether name is one an AtomicFileWriter gives its temporary files (".hentraEn-tmp-..."): in a
// folder no write is under way in, such a file was left by a writer that was killed.
bool TemporaryName(std::string_view name);

// Gives the open file fd the permission bits, owner and group of the regular file at name in
// folder (looked at as an entry: a link there lends nothing of its target), the owner and group
// as far as this process may give them; false, fd unchanged, when no regular file stands there.
// A file that takes the other's place by rename then changes the content and never who may read it.
bool TakeModeAndOwner(int fd, int folder, const std::string& name);

// Writes all bytes to the descriptor, again after a short write; 0 or the errno of the failure.
int WriteAllBytes(int fd, std::string_view bytes);
// The permission bits a new file gets: 0666 less the umask.
unsigned NewFileMode();
// Flushes the folder's entries to disk, so a rename into it survives a crash; failures are ignored
// (the file is in place already).
void SyncFolder(const std::string& folder);

} // namespace platform
