#include "platform/StreamDigest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The client hands over 16 KiB at a time; waking the worker for each would cost more than the
// hashing. Pieces are gathered into blocks, and at most a few blocks wait (bounded memory).
constexpr std::size_t BlockSize = 1 << 20;
constexpr std::size_t QueueLimit = 4;

} // namespace

struct StreamDigest::Worker {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::string> Pieces;
    std::vector<std::string> Spare; // hashed blocks kept for reuse
    bool Ending = false;
    crypto_generichash_state State{};
    std::thread Thread;

    void Run() {
        for (;;) {
            std::string piece;
            {
                std::unique_lock guard(Lock);
                Changed.wait(guard, [this] { return Ending || !Pieces.empty(); });
                if (Pieces.empty()) return;
                piece = std::move(Pieces.front());
                Pieces.pop_front();
            }
            Changed.notify_all(); // room in the queue again
            crypto_generichash_update(&State, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
            piece.clear();
            std::lock_guard guard(Lock);
            Spare.push_back(std::move(piece));
        }
    }

    void Stop() {
        {
            std::lock_guard guard(Lock);
            Ending = true;
        }
        Changed.notify_all();
        if (Thread.joinable()) Thread.join();
    }
};

StreamDigest::StreamDigest() : m_worker(std::make_unique<Worker>()) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    crypto_generichash_init(&m_worker->State, nullptr, 0, crypto_generichash_BYTES_MAX);
    m_worker->Thread = std::thread([worker = m_worker.get()] { worker->Run(); });
}

StreamDigest::~StreamDigest() {
    m_worker->Stop();
}

void StreamDigest::Add(std::string_view bytes) {
    m_block.append(bytes);
    if (m_block.size() >= BlockSize) HandOver();
}

void StreamDigest::HandOver() {
    if (m_block.empty()) return;
    std::unique_lock guard(m_worker->Lock);
    m_worker->Changed.wait(guard, [this] { return m_worker->Pieces.size() < QueueLimit; });
    m_worker->Pieces.push_back(std::move(m_block));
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
    m_worker->Stop(); // the worker empties the queue before it ends
    Digest digest{};
    crypto_generichash_final(&m_worker->State, digest.data(), digest.size());
    return digest;
}

} // namespace platform
