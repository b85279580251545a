#include "platform/Descriptor.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

namespace platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

int Descriptor::Release() {
    return std::exchange(m_fd, -1);
}

int Descriptor::Close() {
    if (m_fd < 0) return 0;
    // Linux frees the descriptor even when close fails: it is never closed twice.
    return close(std::exchange(m_fd, -1)) == 0 ? 0 : errno;
}

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace platform
