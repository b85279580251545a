#include "platform/LockedOutputFile.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr long long WriteBackStep = 8LL * 1024 * 1024;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

} // namespace

LockedOutputFile::LockedOutputFile(const std::string& path) : m_path(path) {
    // Not O_TRUNC: the file may only be emptied once the lock is ours.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0) Fail("cannot create", path, errno);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        Close();
        if (error == EWOULDBLOCK) throw std::runtime_error(path + " is being written by another program");
        Fail("cannot lock", path, error);
    }
    if (::ftruncate(m_fd, 0) != 0) {
        const int error = errno;
        Close();
        Fail("cannot empty", path, error);
    }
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

void LockedOutputFile::Close() {
    if (m_fd < 0) return;
    ::close(m_fd); // closing releases the lock
    m_fd = -1;
}

} // namespace platform
