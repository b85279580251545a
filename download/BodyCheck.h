#pragma once
// The check a body must pass after it arrived whole and before it may take the old file's place:
// one seam, two judges. A file the folder's accepted catalogue lists is judged against the
// catalogue (its size, its hash, its signing time above the file's floor); any other file, when
// trusted keys are configured, against its own signature (NAME.minisig, fetched now). Each gives
// its verdict as a value; recording the floor is the caller's, once the verdict is in.
#include "download/Verification.h"
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class LockedOutputFile;
}

class BodyCheck {
public:
    using OnVerdict = std::function<void(const DownloadVerdict& verdict)>;
    virtual ~BodyCheck() = default;
    // Judges the body of received bytes whose BLAKE2b-512 digest is digest and whose bytes are in
    // part (which must outlive the check). onVerdict runs once, maybe at once; never after the
    // check is destroyed, which drops whatever it still asks.
    virtual void Judge(const platform::Digest& digest, std::int64_t received,
                       const platform::LockedOutputFile& part, OnVerdict onVerdict) = 0;
};

// Against the catalogue's entry for the file at url: exactly the listed bytes; with trusted keys
// also a listed signing time not below the file's floor (the verdict's Timestamp is the one to
// record).
std::unique_ptr<BodyCheck> CatalogueCheck(const platform::CatalogueEntry& listed, const std::string& url);
// Against url + ".minisig" + query (query: "", the run's "?slot=N", or a FreshQuery() past every
// cache), fetched through client (at most platform::SignatureLimit bytes, SignatureDeadlineMs in
// all), under the keys of url's folder; when this run has not settled them, the folder's key list
// is asked for beside the signature (KeyListFetch.h).
std::unique_ptr<BodyCheck> SignatureCheck(platform::HttpClient& client, const std::string& url,
                                          const std::string& query = {});
