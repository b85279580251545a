#pragma once
// A file opened for writing with exclusive access: an advisory lock (flock) is taken before the
// file is emptied, so a second writer of the same name fails instead of writing into it. The lock
// holds until Close() or destruction.
#include <string>
#include <string_view>

namespace platform {

class LockedOutputFile {
public:
    // Creates or opens path, takes the lock and empties the file.
    // Throws std::runtime_error with a readable reason (also when another writer holds the lock).
    explicit LockedOutputFile(const std::string& path);
    ~LockedOutputFile();
    LockedOutputFile(const LockedOutputFile&) = delete;
    LockedOutputFile& operator=(const LockedOutputFile&) = delete;

    // Appends all bytes; throws std::runtime_error on a failed write (disk full, ...). Every few
    // MiB the system is asked to start writing the new part to disk, so the final Sync() finds
    // little left to do.
    void Write(std::string_view bytes);
    // Flushes the data to disk; throws on failure.
    void Sync();
    // Releases the lock and closes the file; safe to call twice.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    void StartWriteBack();

    std::string m_path;
    int m_fd = -1;
    long long m_written = 0;     // bytes written so far
    long long m_writtenBack = 0; // bytes whose write-back to disk has been started
};

} // namespace platform
