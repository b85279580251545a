#pragma once
// An open file descriptor owned by one object and closed when the object ends, for every unit that
// holds one of its own; and the process's limit on how many may be open at once.
namespace platform {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over: the object holds none afterwards.
    int Release();
    // Closes it now; 0, or the errno of a close that failed (some file systems report a failed
    // write only here). Closing nothing is no failure.
    int Close();

private:
    int m_fd = -1;
};

// Raises the limit on open descriptors as far as the system allows, for a run that holds one per
// file of a folder; where it cannot be raised it stays, and an open past it fails as usual.
void RaiseOpenFileLimit();

} // namespace platform
