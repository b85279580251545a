#include "platform/StreamDigest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace platform {

namespace {

constexpr std::size_t QueueLimit = 8; // pieces of up to the client's 512 KiB buffer each

} // namespace

struct StreamDigest::Worker {
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::string> Pieces;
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
    if (bytes.empty()) return;
    std::unique_lock guard(m_worker->Lock);
    m_worker->Changed.wait(guard, [this] { return m_worker->Pieces.size() < QueueLimit; });
    m_worker->Pieces.emplace_back(bytes);
    guard.unlock();
    m_worker->Changed.notify_all();
}

Digest StreamDigest::Finish() {
    m_worker->Stop(); // the worker empties the queue before it ends
    Digest digest{};
    crypto_generichash_final(&m_worker->State, digest.data(), digest.size());
    return digest;
}

} // namespace platform
