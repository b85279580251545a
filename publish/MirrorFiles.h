#pragma once
// The mirror's files as the publisher touches them. Every folder and file is opened relative to its
// folder's descriptor without following a link; a program is read once, from one descriptor, whose
// stamp (fstat) tells afterwards whether anything wrote it since; a new file is made under a
// temporary name in its folder, flushed to disk and renamed into place only when asked, and the
// folder flushed after. Failures throw std::runtime_error with a short reason (no path in it: the
// caller names the file).
#include "platform/Signature.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace publish {

// An open descriptor, closed when the object ends.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    int Release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// What fstat says of an open file, as far as a write to it or a new file at its name would change it.
struct FileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    timespec Changed{};
};
bool SameStamp(const FileStamp& a, const FileStamp& b);

// Thrown when a file is written while it is read, or another file takes its name.
struct ChangedWhileRead : std::runtime_error {
    ChangedWhileRead() : std::runtime_error("changed while it was read") {}
};

// The folder name below the folder parent (AT_FDCWD for a path), opened without following a
// link at the last step when noFollow; an invalid descriptor with errno set when it cannot be.
Descriptor OpenFolder(int parent, const std::string& name, bool noFollow = true);

// A program file read once: the descriptor stays open so that it can be asked later whether the
// file is still the one that was read.
struct ReadFile {
    Descriptor File;
    FileStamp Stamp;
    platform::Digest Hash{};
};
// Opens name in folder (no link followed), takes its stamp, hashes it (BLAKE2b-512) and compares
// the stamp again. Throws ChangedWhileRead, or std::runtime_error when it cannot be read or is not
// a regular file.
ReadFile ReadOnce(int folder, const std::string& name);
// Whether the file read is still what stands at name in folder, unwritten since it was read.
bool Unchanged(int folder, const std::string& name, const ReadFile& file);
// The whole file read again from its descriptor (for a signature over the bytes themselves);
// throws ChangedWhileRead when its stamp moved.
std::string ContentOf(const ReadFile& file);

// The bytes of the small regular file name in folder (no link followed); nullopt when nothing
// readable stands there or it holds more than limit bytes.
std::optional<std::string> ReadSmall(int folder, const std::string& name, std::size_t limit);

// An entry of a folder, with what lstat says of it.
struct FolderEntry {
    std::string Name;
    struct stat Info {};
};
// Every entry of the folder but "." and "..", sorted by name; throws when it cannot be listed.
std::vector<FolderEntry> ListFolder(int folder);

// Whether name is one of the temporary names NewFile makes; such a file is a leftover of a run
// that was killed once no run holds the mirror's lock.
bool TemporaryName(std::string_view name);

// A file that is to replace target in a folder: made empty under a fresh temporary name there
// (O_EXCL, so nothing prepared at the name is followed), written here or by another program
// through TemporaryPath(), and renamed over target by Commit(). Until then, and when abandoned,
// failed or never committed, target is untouched and the temporary file is removed when the
// object ends.
class NewFile {
public:
    NewFile() = default;
    // folderPath is the folder's path as other programs reach it ("MIRROR/ftp/64/").
    NewFile(int folder, const std::string& folderPath, const std::string& target);
    ~NewFile() { Abandon(); }
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    const std::string& Target() const { return m_target; }
    const std::string& TemporaryPath() const { return m_path; }
    // Writes the bytes and flushes them to disk.
    void Write(std::string_view bytes);
    // What another program wrote at TemporaryPath(), flushed to disk (at most limit bytes).
    std::string ReadBack(std::size_t limit);
    // Renames the file over its target; the folder is flushed by the caller (SyncFolder), once
    // for all the files it puts in place.
    void Commit();
    void Abandon();

private:
    int m_folder = -1;
    std::string m_target;
    std::string m_temporary; // the name in the folder
    std::string m_path;      // the same through folderPath
};

// Flushes the folder's entries to disk, so the renames into it survive a crash; throws when the
// file system refuses.
void SyncFolder(int folder);

// The mirror's lock: a flock on MIRROR/.hentraEn-publish.lock, outside the server folders so no
// client ever sees it. It is never removed (two runs could then lock two different files).
// exclusive for a publish, shared for a check; a check of a mirror that never had a publish
// needs no file. nullopt when another run holds it; throws when the file cannot be made or locked.
inline constexpr const char* LockFileName = ".hentraEn-publish.lock";
std::optional<Descriptor> LockMirror(int mirror, bool exclusive);

// Raises the limit on open descriptors as far as allowed: a publish holds one per program.
void RaiseOpenFileLimit();

} // namespace publish
