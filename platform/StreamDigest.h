#pragma once
// The BLAKE2b-512 digest of a byte stream, computed on a second thread while the stream goes on,
// so a download that must be checked is not slowed by hashing on the thread that receives it.
// The pieces are gathered into 1 MiB blocks that go through a short queue; Add waits when the
// queue is full, so memory stays bounded however long the stream.
//
// A stream may begin with bytes already in a file (a download that goes on where it was cut):
// AddFileStart hands them over as one item of the queue, read from the file by the worker
// itself, so the thread that receives the rest neither reads nor hashes them.
#include "platform/Signature.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class StreamDigest {
public:
    StreamDigest();
    // Stops the worker at once; a digest not finished is thrown away, and a file still being
    // read is left.
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    // The first length bytes of the open file fd, after everything added so far and before
    // anything added later. The worker reads them from a duplicate of fd (pread: fd's offset is
    // left alone, and the caller may close fd at once). Throws std::runtime_error when fd cannot
    // be duplicated.
    void AddFileStart(int fd, std::int64_t length);
    void Add(std::string_view bytes);
    // The digest of everything added; Add may not be called afterwards. Throws std::runtime_error
    // when the bytes of a file could not all be read.
    Digest Finish();

private:
    void HandOver();

    struct Worker;
    std::unique_ptr<Worker> m_worker;
    std::string m_block; // pieces gathered until a block is full
};

} // namespace platform
