#include "platform/AtomicFile.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void ThrowCannotWrite(const std::string& path, int error) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

bool IsOwnLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && info.st_uid == geteuid();
}

// Replacing a read-only file by rename would succeed where writing it in place could not. Only
// the entry itself is looked at: a link that is being replaced lends nothing of its target.
int ModeForReplacement(const std::string& target, mode_t& mode) {
    const std::optional<mode_t> old = ModeOfFileAt(target);
    if (!old) {
        // Nothing there, or an entry the rename replaces (a folder makes the rename fail).
        mode = NewFileMode();
        return 0;
    }
    if ((*old & S_IWUSR) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return EACCES;
    mode = *old;
    return 0;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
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

} // namespace

std::string ReplacedName(const std::string& path, LinkAtName links) {
    if (links != LinkAtName::FollowOwn || !IsOwnLink(path)) return path;
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

void CheckReplaceable(const std::string& path, LinkAtName links) {
    mode_t mode = 0;
    if (const int error = ModeForReplacement(ReplacedName(path, links), mode)) ThrowCannotWrite(path, error);
}

mode_t NewFileMode() {
    if (const std::optional<mode_t> mask = ReportedUmask()) return 0666 & ~*mask;
    // Without the kernel's report the mask can only be read by setting it, and a file another
    // thread creates meanwhile gets the cleared mask: a last resort for old kernels.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::optional<mode_t> ModeOfFileAt(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info.st_mode & 07777;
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
    const Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be synced (some file systems refuse) only leaves the rename less
    // durable, which is no reason to report the save as failed.
    if (dir.Get() >= 0) fsync(dir.Get());
}

// O_NONBLOCK lets the open of a FIFO without a writer return at once; on a regular file it
// changes nothing.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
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
    // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO without a writer from blocking the open.
    const Descriptor file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
        info.st_uid != geteuid() || info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit)
        return std::nullopt;
    std::string bytes(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = read(file.Get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    // Grown past the limit since fstat: not the small file it should be.
    if (filled > limit) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, LinkAtName links) {
    AtomicFileWriter file;
    int error = file.Begin(path, links);
    if (error == 0) error = file.Write(bytes);
    if (error == 0) error = file.Commit();
    if (error != 0) ThrowCannotWrite(path, error);
}

int AtomicFileWriter::Begin(const std::string& path, LinkAtName links) {
    Abandon();
    const std::string target = ReplacedName(path, links);
    mode_t mode = 0;
    if (const int error = ModeForReplacement(target, mode)) return error;

    const std::size_t slash = target.rfind('/');
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = FolderOf(target) + "/." + leaf + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    m_target = target;
    m_temporary = temporary;
    m_fd = fd;
    // mkostemp makes the file private; the new file should look like the one it replaces.
    if (fchmod(m_fd, mode) != 0) {
        const int error = errno;
        Abandon();
        return error;
    }
    return 0;
}

int AtomicFileWriter::Write(std::string_view bytes) {
    if (m_fd < 0) return EBADF;
    return WriteAllBytes(m_fd, bytes);
}

int AtomicFileWriter::Commit() {
    if (m_fd < 0) return EBADF;
    int error = fsync(m_fd) == 0 ? 0 : errno;
    // Closed before the rename, so that an error of the close is seen.
    if (close(std::exchange(m_fd, -1)) != 0 && error == 0) error = errno;
    if (error == 0 && rename(m_temporary.c_str(), m_target.c_str()) != 0) error = errno;
    if (error != 0) {
        Abandon();
        return error;
    }
    m_temporary.clear();
    SyncFolder(FolderOf(m_target));
    return 0;
}

void AtomicFileWriter::Abandon() {
    if (m_fd >= 0) close(std::exchange(m_fd, -1));
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
    m_temporary.clear();
}

FileLock::FileLock(const std::string& lockPath, std::chrono::milliseconds wait) {
    // Read access is enough for flock, and lets a lock file that is not ours to write still serve.
    const int fd = open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        m_problem = "cannot open " + lockPath + ": " + std::strerror(errno);
        return;
    }
    // Polled rather than blocking: a holder that hangs must not freeze the caller for good.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            m_problem = error == EWOULDBLOCK
                            ? lockPath + " stayed locked for " + std::to_string(wait.count()) + " ms"
                            : "cannot lock " + lockPath + ": " + std::strerror(error);
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0) close(m_fd); // closing the only descriptor releases the lock
}

} // namespace platform
