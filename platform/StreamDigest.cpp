#include "platform/StreamDigest.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The client hands over 16 KiB at a time; waking the worker for each would cost more than the
// hashing. Pieces are gathered into blocks, and at most a few blocks wait (bounded memory).
constexpr std::size_t BlockSize = 1 << 20;
constexpr std::size_t QueueLimit = 4;

// One item of the queue: a block of bytes, or the start of a file the worker reads itself.
struct Item {
    std::string Bytes;
    int File = -1; // owned by the item until the worker has read it
    std::int64_t Length = 0;
};

} // namespace

struct StreamDigest::Worker {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<Item> Pieces;
    std::vector<std::string> Spare; // hashed blocks kept for reuse
    bool Ending = false;
    std::atomic<bool> Dropping = false; // ending without a digest: nothing more is hashed
    bool Unreadable = false;            // a file's bytes could not all be read
    crypto_generichash_state State{};
    std::thread Thread;

    void Run() {
        for (;;) {
            Item item;
            {
                std::unique_lock guard(Lock);
                Changed.wait(guard, [this] { return Ending || !Pieces.empty(); });
                if (Pieces.empty()) return;
                item = std::move(Pieces.front());
                Pieces.pop_front();
            }
            Changed.notify_all(); // room in the queue again
            if (item.File >= 0) {
                HashFile(item.File, item.Length);
                ::close(item.File);
                continue;
            }
            if (!Dropping) Hash(item.Bytes.data(), item.Bytes.size());
            item.Bytes.clear();
            std::lock_guard guard(Lock);
            Spare.push_back(std::move(item.Bytes));
        }
    }

    void Hash(const char* bytes, std::size_t size) {
        crypto_generichash_update(&State, reinterpret_cast<const unsigned char*>(bytes), size);
    }

    void HashFile(int fd, std::int64_t length) {
        std::string buffer(BlockSize, '\0');
        for (std::int64_t at = 0; at < length && !Dropping;) {
            const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(BlockSize, length - at));
            const ssize_t count = ::pread(fd, buffer.data(), wanted, at);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                std::lock_guard guard(Lock);
                Unreadable = true;
                return;
            }
            Hash(buffer.data(), static_cast<std::size_t>(count));
            at += count;
        }
    }

    void Stop(bool drop) {
        {
            std::lock_guard guard(Lock);
            Ending = true;
            Dropping = drop;
        }
        Changed.notify_all();
        if (Thread.joinable()) Thread.join();
        for (const Item& item : Pieces)
            if (item.File >= 0) ::close(item.File);
        Pieces.clear();
    }
};

StreamDigest::StreamDigest() : m_worker(std::make_unique<Worker>()) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_generichash_init(&m_worker->State, nullptr, 0, crypto_generichash_BYTES_MAX);
    m_worker->Thread = std::thread([worker = m_worker.get()] { worker->Run(); });
}

StreamDigest::~StreamDigest() {
    m_worker->Stop(true);
}

void StreamDigest::AddFileStart(int fd, std::int64_t length) {
    HandOver(); // what came before goes first
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw std::runtime_error(std::string("cannot read the file back: ") + std::strerror(errno));
    std::unique_lock guard(m_worker->Lock);
    m_worker->Changed.wait(guard, [this] { return m_worker->Pieces.size() < QueueLimit; });
    m_worker->Pieces.push_back({{}, copy, length});
    guard.unlock();
    m_worker->Changed.notify_all();
}

void StreamDigest::Add(std::string_view bytes) {
    m_block.append(bytes);
    if (m_block.size() >= BlockSize) HandOver();
}

void StreamDigest::HandOver() {
    if (m_block.empty()) return;
    std::unique_lock guard(m_worker->Lock);
    m_worker->Changed.wait(guard, [this] { return m_worker->Pieces.size() < QueueLimit; });
    m_worker->Pieces.push_back({std::move(m_block), -1, 0});
    m_block.clear();
    if (!m_worker->Spare.empty()) {
        m_block = std::move(m_worker->Spare.back());
        m_worker->Spare.pop_back();
    }
    guard.unlock();
    m_worker->Changed.notify_all();
    m_block.reserve(BlockSize + (1 << 16));
}

Digest StreamDigest::Finish() {
    HandOver();
    m_worker->Stop(false); // the worker empties the queue before it ends
    if (m_worker->Unreadable) throw std::runtime_error("the bytes kept in the file could not be read back");
    Digest digest{};
    crypto_generichash_final(&m_worker->State, digest.data(), digest.size());
    return digest;
}

} // namespace platform
