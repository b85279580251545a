#include "platform/LockedOutputFile.h"

#include "platform/AtomicFile.h"
#include "platform/StreamDigest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr long long WriteBackStep = 8LL * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw FileError(what + " " + path + ": " + std::strerror(error), error);
}

// A file this program may write into: a regular file of this user's with no other name.
bool IsOwnPlainFile(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == geteuid();
}

// O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO without a reader from blocking
// the open; without O_CREAT nothing is made here. -1 when the name holds nothing to reuse.
int OpenExistingOwnFile(const std::string& path) {
    // Read and write: a signature check reads the file back through the same descriptor.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!IsOwnPlainFile(fd)) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Removes whatever entry stands at path (a link itself, never its target); 0 or the errno.
int RemoveEntry(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    if (errno == EISDIR || errno == EPERM) {
        // unlink reports a folder as EISDIR on Linux (EPERM elsewhere); only an empty one goes.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return ::rmdir(path.c_str()) == 0 ? 0 : errno;
        return EPERM;
    }
    return errno;
}

int OpenSafely(const std::string& path) {
    const int reused = OpenExistingOwnFile(path);
    if (reused >= 0) return reused;
    if (const int error = RemoveEntry(path)) Fail("cannot remove", path, error);
    // O_EXCL: if anything appeared at the name since, this fails instead of following it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail("cannot create", path, errno);
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

LockedOutputFile::LockedOutputFile(const std::string& path, Existing existing) : m_path(path) {
    // Between the open and the lock another updater may have moved its finished part into place
    // (or linked it): the descriptor then holds the installed program, which must never be
    // emptied. Only a lock on the file the name still leads to counts; once more, then a plain
    // failure.
    for (int attempt = 1; !OpenAndLock(); ++attempt)
        if (attempt == 2)
            throw std::runtime_error(path + " was replaced by another program while it was being opened");
    if (existing == Existing::Empty && ::ftruncate(m_fd, 0) != 0) {
        const int error = errno;
        Close();
        Fail("cannot empty", path, error);
    }
    if (existing == Existing::Keep) {
        // The length is read under the lock: what a writer that held it before left is all there.
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        if (end < 0) {
            const int error = errno;
            Close();
            Fail("cannot read the length of", path, error);
        }
        m_kept = m_written = m_writtenBack = end;
    }
}

bool LockedOutputFile::OpenAndLock() {
    // Opened without O_TRUNC: the file may only be emptied once the lock is ours.
    m_fd = OpenSafely(m_path);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        Close();
        if (error == EWOULDBLOCK) throw std::runtime_error(m_path + " is being written by another program");
        Fail("cannot lock", m_path, error);
    }
    if (StillNamed() && IsOwnPlainFile(m_fd)) return true;
    Close();
    return false;
}

std::optional<std::int64_t> LockedOutputFile::ReusableLength(const std::string& path) {
    // Only a regular entry is opened at all: a FIFO or device is never touched while deciding.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return std::nullopt;
    const int fd = OpenExistingOwnFile(path);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!sized) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

void LockedOutputFile::HandKeptBytesTo(StreamDigest& digest) const {
    digest.AddFileStart(m_fd, m_kept);
}

LockedOutputFile::~LockedOutputFile() { Close(); }

void LockedOutputFile::Write(std::string_view bytes) {
    if (const int error = WriteAllBytes(m_fd, bytes)) Fail("cannot write", m_path, error);
    m_written += static_cast<long long>(bytes.size());
    if (m_written - m_writtenBack >= WriteBackStep) StartWriteBack();
}

// Only starts the write-back and does not wait for it; a failure shows up in Sync().
void LockedOutputFile::StartWriteBack() {
    ::sync_file_range(m_fd, m_writtenBack, m_written - m_writtenBack, SYNC_FILE_RANGE_WRITE);
    m_writtenBack = m_written;
}

void LockedOutputFile::Sync() {
    if (::fdatasync(m_fd) != 0) Fail("cannot flush", m_path, errno);
}

bool LockedOutputFile::StillNamed() const {
    struct stat written {};
    struct stat named {};
    return m_fd >= 0 && ::fstat(m_fd, &written) == 0 && ::lstat(m_path.c_str(), &named) == 0 &&
           SameFile(written, named);
}

int LockedOutputFile::MoveTo(const std::string& target) {
    // The rename goes by name, so the name must still lead to the file that was written.
    if (!StillNamed()) return EBUSY;
    TakeModeAndOwner(m_fd, CurrentFolder, target);
    if (::rename(m_path.c_str(), target.c_str()) != 0) return errno;
    const std::size_t slash = target.rfind('/');
    SyncFolder(slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash));
    return 0;
}

bool LockedOutputFile::InspectContents(const std::function<bool(std::string_view)>& inspect) const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) return false;
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return inspect({});
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (mapped == MAP_FAILED) return false;
    ::madvise(mapped, size, MADV_SEQUENTIAL);
    const bool result = inspect(std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    return result;
}

void LockedOutputFile::Discard() {
    if (StillNamed()) ::unlink(m_path.c_str());
    Close();
}

bool LockedOutputFile::SetModifiedTime(std::int64_t seconds) {
    const timespec when{static_cast<time_t>(seconds), 0};
    const timespec times[2] = {when, when};
    return ::futimens(m_fd, times) == 0;
}

void LockedOutputFile::Close() {
    if (m_fd < 0) return;
    ::close(m_fd); // closing releases the lock
    m_fd = -1;
}

} // namespace platform
