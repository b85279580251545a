#include "platform/AtomicFile.h"

#include <cerrno>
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
    // Closes now, so that an error of the close is seen.
    int Close() { return close(std::exchange(m_fd, -1)); }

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
    struct stat info {};
    if (lstat(target.c_str(), &info) != 0 && errno != ENOENT) return errno;
    if (info.st_mode == 0 || !S_ISREG(info.st_mode)) {
        // Nothing there, or an entry the rename replaces (a folder makes the rename fail).
        mode = NewFileMode();
        return 0;
    }
    if ((info.st_mode & S_IWUSR) == 0 || faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return EACCES;
    mode = info.st_mode & 07777;
    return 0;
}

// Fills the temporary file completely; 0 or the errno of the first failure.
int FillTemporary(Descriptor& file, std::string_view bytes, mode_t mode) {
    if (fchmod(file.Get(), mode) != 0) return errno;
    if (const int error = WriteAllBytes(file.Get(), bytes)) return error;
    if (fsync(file.Get()) != 0) return errno;
    if (file.Close() != 0) return errno;
    return 0;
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

// umask can only be read by setting it; only the user-interface thread creates files (the hashing
// thread of a download writes none), so nothing is created under the cleared mask meanwhile.
mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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

void WriteFileAtomically(const std::string& path, std::string_view bytes, LinkAtName links) {
    const std::string target = ReplacedName(path, links);
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);

    mode_t mode = 0;
    if (const int error = ModeForReplacement(target, mode)) ThrowCannotWrite(path, error);

    std::string temporary = folder + "/." + leaf + ".XXXXXX";
    Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
    if (file.Get() < 0) ThrowCannotWrite(path, errno);

    int error = FillTemporary(file, bytes, mode);
    if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        ThrowCannotWrite(path, error);
    }
    SyncFolder(folder);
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
