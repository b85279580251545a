#pragma once
// A file opened for writing with exclusive access: an advisory lock (flock) is taken before the
// file is emptied or written, so a second writer of the same name fails instead of writing into
// it. The lock holds until Close() or destruction.
//
// The name may have been prepared by someone else (a shared folder, a planted link), so only a
// regular file with one link that belongs to this user is reused. Anything else at the name (a
// symbolic or hard link, a FIFO, a device, a folder) is never opened for writing: the entry itself
// is removed, never what it points to, and a fresh file is created in its place. A reused file is
// emptied, or, for a download that goes on where it was cut, kept as it is and written after its
// last byte; the same checks decide both, so a kept file is never anything but such a file.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <stdexcept>

namespace platform {

class StreamDigest;

// A failed file operation: the readable reason, and the errno it failed with.
class FileError : public std::runtime_error {
public:
    FileError(const std::string& what, int error) : std::runtime_error(what), m_error(error) {}
    int Code() const { return m_error; }

private:
    int m_error;
};

class LockedOutputFile {
public:
    // What becomes of the bytes of a file that is reused.
    enum class Existing {
        Empty, // emptied once the lock is taken
        Keep,  // kept; writes go after them (KeptLength() says how many there were)
    };

    // Opens or creates path as above, takes the lock, and empties the file or keeps its bytes;
    // only when, under the lock, the name still leads to the file opened and it has one link
    // (otherwise it is let go and opened once more). Throws std::runtime_error with a readable
    // reason: another writer holds the lock, the entry at path cannot be removed, the file cannot
    // be created, or the name was taken over twice while it was being opened.
    explicit LockedOutputFile(const std::string& path, Existing existing = Existing::Empty);
    ~LockedOutputFile();
    LockedOutputFile(const LockedOutputFile&) = delete;
    LockedOutputFile& operator=(const LockedOutputFile&) = delete;

    // The length of the file at path as the constructor would reuse it: a regular file (looked at
    // as an entry first, so a FIFO or device is never opened) that passes the same checks. Nothing
    // is changed and no lock taken, so the length may differ by the time the file is opened.
    // nullopt when nothing there would be reused.
    static std::optional<std::int64_t> ReusableLength(const std::string& path);

    // The bytes the file held when it was opened with Existing::Keep; 0 otherwise.
    std::int64_t KeptLength() const { return m_kept; }
    // Hands the kept bytes to digest (StreamDigest::AddFileStart), read on its own thread.
    void HandKeptBytesTo(StreamDigest& digest) const;

    // Appends all bytes; throws FileError on a failed write (disk full, file too large, ...). Every few MiB
    // the system is asked to start writing the new part to disk, so the final Sync() finds little left to do.
    void Write(std::string_view bytes);
    // Flushes the data to disk; throws FileError on failure (a full disk may show only here).
    void Sync();

    // Puts this file in the place of target in one step: at every moment target is either the old
    // file or this one. The file takes the permission bits, owner and group of a regular file it
    // replaces; a link at target is replaced itself, its target untouched. Fails (EBUSY) when the
    // name this file was opened under no longer leads to it. 0 on success, else errno (EISDIR when
    // target is a folder).
    int MoveTo(const std::string& target);
    // Hands the file's whole content (mapped, not copied) to inspect; false when it cannot be read.
    bool InspectContents(const std::function<bool(std::string_view content)>& inspect) const;
    // Removes the file (when its name still leads to it) and closes it: for content that must
    // never be used, such as a download whose signature failed.
    void Discard();

    // Sets the file's modification (and access) time to the instant (seconds since the Unix epoch),
    // as it is, with no detour through local time; works before and after MoveTo.
    bool SetModifiedTime(std::int64_t seconds);

    // Releases the lock and closes the file; safe to call twice.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    // Opens the file at m_path and takes its lock; false (nothing held) when the name no longer
    // leads to that file, or it gained a second name, by the time the lock was taken.
    bool OpenAndLock();
    void StartWriteBack();
    // The name the file was opened under still leads to it (nobody swapped the entry).
    bool StillNamed() const;

    std::string m_path;
    int m_fd = -1;
    long long m_kept = 0;        // bytes kept from before
    long long m_written = 0;     // bytes in the file so far
    long long m_writtenBack = 0; // bytes whose write-back to disk has been started
};

} // namespace platform
