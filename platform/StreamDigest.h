#pragma once
// The BLAKE2b-512 digest of a byte stream, computed on a second thread while the stream goes on,
// so a download that must be checked is not slowed by hashing on the thread that receives it.
// The pieces are gathered into 1 MiB blocks that go through a short queue; Add waits when the
// queue is full, so memory stays bounded however long the stream.
#include "platform/Signature.h"

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class StreamDigest {
public:
    StreamDigest();
    // Stops the worker; a digest not finished is thrown away.
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void Add(std::string_view bytes);
    // The digest of everything added; Add may not be called afterwards.
    Digest Finish();

private:
    void HandOver();

    struct Worker;
    std::unique_ptr<Worker> m_worker;
    std::string m_block; // pieces gathered until a block is full
};

} // namespace platform
