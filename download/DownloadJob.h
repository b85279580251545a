#pragma once
// One download as a job: the steps of the download procedure as the states of one object, so
// that nothing waits. Asking: one HEAD, whose size and date decide; for a file the folder's
// accepted catalogue lists, no request at all. Transferring: the HEAD for the server's date (none
// for a listed file, nor after the asking's own HEAD), then the GET, written into NAME.part,
// which is opened and locked when the body's first byte arrives. Every body has a bound before its
// first byte: a listed file's is exactly its listed size, any other's exactly the HEAD's length
// when it gave one, else at most Order::MaxDownloadMB. Another announced length fails before
// anything is written, and a body is cut off the moment it passes its bound. Another length than
// the HEAD's or the listed one is asked once more, from zero and past every cache (a cache may
// hold an older build, or the build changed since the HEAD); a body past MaxDownloadMB fails with
// its part and record removed. The file is dated by the answer that brought its bytes (the GET's
// Last-Modified, the HEAD's when it has none; a listed file by its listing). Checking: the body's
// check (BodyCheck: against the catalogue, or against NAME.minisig when trusted keys are
// configured), then the file's floor recorded. Then NAME.part takes NAME's place.
//
// A NAME.part left by a transfer that was cut is gone on from where it stopped when that is safe
// (PartVersion says when): the GET asks for the rest only, a 206 appends to the bytes there and a
// 200 starts the part again from its first byte. A 206 is appended only when its Content-Range is
// exactly the rest asked for, of the length the part's record and the HEAD (or the listing) name,
// and for a file no catalogue lists only under the date the part was fetched under: a server
// that ignores If-Range sends the rest of whatever build it has now. Its body is cut at its
// range's end. Anything else removes the part and its record and fetches the file once more from
// zero past every cache (once per job; a second failure is reported as it stands). The part's
// length is read when the GET is sent and again once the part is opened and locked; a part that
// changed in between fails that attempt plainly. The whole file is checked as any other: the kept
// bytes are read back into the digest (on its own thread) before the new ones, and a resumed file
// that fails its check is discarded and fetched once more from zero past every cache. Progress is
// the whole file's: a resume begins at the bytes already there.
//
// The job reports the body's progress and its end through the callbacks it was given; its end
// always comes from the event loop, never from inside Start() or Cancel(). Cancel() ends it at
// any step. It holds NAME.part only while transferring and checking, and it shows nothing: the
// message it ends with is its owner's to show, after the job has let the file go.
//
// What stays of NAME.part: a transfer that was cancelled or failed keeps it and its version record
// (the next attempt goes on from there), except a write that failed for lack of space (the part
// goes, so the space is given back, and the user reads "not enough space on the disk for NAME
// (needs N MB, M MB free)"), a server that cannot give the rest it was asked for
// (HttpError::Kind::BadRange) and a body past MaxDownloadMB (TooLarge), after which both are
// removed so the next attempt starts from zero; content that failed its check is removed with its
// record; an install takes the part to NAME and removes the record.
#include "download/BodyCheck.h"
#include "download/Freshness.h"
#include "download/PartVersion.h"
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class LockedOutputFile;
class StreamDigest;
} // namespace platform

class DownloadJob {
public:
    static constexpr int DefaultMaxDownloadMB = 4096;

    enum class Result { Installed, Current, Failed, Cancelled };

    struct Order {
        std::string File;    // the local name as the caller gave it
        std::string Url;     // the encoded URL of the file on the server
        bool Decide = true;  // ask whether a fetch is due first; false fetches at once
        bool Forced = false; // "-f": fetch even when size and date match
        // The file as the folder's accepted catalogue lists it: then no HEAD is sent, the
        // decision and the date come from it, and the body must have its size and hash.
        std::optional<platform::CatalogueEntry> Listed;
        // The most a body may be when neither the catalogue nor the HEAD gave its length, in MB
        // of 1,048,576 bytes (the setting MaxDownloadMB).
        int MaxDownloadMB = DefaultMaxDownloadMB;
        // The run's snapshot ("?slot=N", or ""): sent beside Url with every request for the file
        // and its signature, never part of its name (messages, the part's record, the signed name).
        std::string Query = {};
    };
    struct Ending {
        Result Outcome = Result::Failed;
        // What the user is told; empty for an installed or current file.
        std::string Message;
        // Why, in a few words on one line, for a summary of many files ("does not match the
        // catalogue", "the server answered HTTP 404"); empty for an installed or current file.
        std::string Reason;
        // Failed because the server did not answer (HttpClient::Silent): every further request
        // to it in this run would fail at once the same way.
        bool ServerSilent = false;
    };
    struct Watchers {
        std::function<void(std::int64_t expected)> BodyBegins; // -1: unknown size
        std::function<void(std::int64_t count)> BodyProgress;
        std::function<void()> BodyEnded;
        std::function<void(const Ending&)> Ended;
    };

    DownloadJob(platform::HttpClient& client, Order order, Watchers watchers);
    // A job destroyed before its end is cancelled; its Ended callback never runs then.
    ~DownloadJob();
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    void Start();
    // Ends the job at any step: the request in flight is dropped, NAME.part is left as it is (the
    // next attempt may go on from it) unless its check had begun, the old file is untouched. Ends
    // as Cancelled with the message of the step it stopped in.
    void Cancel();

    const Order& What() const { return m_order; }

private:
    enum class Step { Idle, Asking, Transferring, Checking, Ended };

    void AskSize();
    void DecideFromCatalogue();
    void SizeAnswered(const platform::HttpOutcome& outcome);
    void Transfer();
    void ServerDateAnswered(const platform::HttpOutcome& outcome);
    ResumePoint PlanResume();
    void BodyStarts(const platform::HttpClient::BodyStart& start);
    void OpenPartFromZero(const platform::HttpClient::BodyStart& start);
    void OpenPartToGoOn(const platform::HttpClient::BodyStart& start);
    void TakeBody(std::string_view piece);
    void BodyArrived(const platform::HttpOutcome& outcome);
    std::string PartPath() const { return m_order.File + ".part"; }
    // What the requests for the file carry beside its URL: the run's query, or the one past caches.
    const std::string& Query() const { return m_pastCaches.empty() ? m_order.Query : m_pastCaches; }
    void DiscardPart();
    void Install(const DownloadVerdict& verdict);
    bool StaleCacheCouldExplain(Refusal why) const;
    void RetryPastCaches(const std::string& technical);
    void Replace();

    // The texts of a failed step, as the user reads them.
    std::string AskingFailure(const std::string& reason = {}) const;
    std::string TransferFailure(const std::string& reason = {}) const;
    // A technical cause as a summary's reason: its first line, without the URL it names.
    std::string Briefly(const std::string& technical) const;
    void Fail(const std::string& technical, const std::string& reason = {});
    void FailForLackOfSpace(const std::string& technical);
    void RequestFailed(const platform::HttpError& error);
    void Finish(Result result, std::string message = {}, std::string reason = {}, bool serverSilent = false);
    void Report();

    platform::HttpClient& m_client;
    Order m_order;
    Watchers m_watchers;
    Step m_step = Step::Idle;
    Ending m_ending;
    platform::HttpClient::RequestId m_request = 0;
    std::unique_ptr<platform::LockedOutputFile> m_part;
    std::unique_ptr<platform::StreamDigest> m_digest;
    std::unique_ptr<BodyCheck> m_check;
    std::unique_ptr<BodyCheck> m_retiredCheck;
    std::optional<CopyFacts> m_local;
    // The HEAD answer that decided a fetch: it also dates the transfer, unless the GET's answer
    // names a date of its own.
    std::optional<platform::HttpOutcome> m_decidedBy;
    std::optional<std::int64_t> m_serverDate;
    std::int64_t m_headLength = -1;
    // Of the whole file: the bytes kept in NAME.part when the transfer goes on from them, too.
    std::int64_t m_received = 0;
    // The whole file's length as the answer that carries it (or the HEAD) says; -1 when unknown.
    std::int64_t m_wholeLength = -1;
    // A write into NAME.part failed for lack of space.
    bool m_outOfSpace = false;
    // The version the server names for this transfer, and the part's record when the GET was sent.
    std::optional<PartVersion> m_version;
    std::optional<PartVersion> m_recorded;
    // "" until a check that a stale cache could explain failed; then the query of the one retry
    // (the run's with a "fresh=" beside it).
    std::string m_pastCaches;
    // The end is reported from the event loop in this context, which dies with the job: a job
    // that is gone is never reported.
    QObject m_context;
};

// The freshness question for one file, on the server's HEAD: onAnswer once with ServerCopyNewer's
// verdict for localFile (resolved against the working folder) against the server's size and date.
// A missing localFile is answered at once, with no request (the result is then 0); every failure
// of the request answers false. The result is the request, for Cancel().
platform::HttpClient::RequestId RemoteIsNewer(platform::HttpClient& client, const std::string& localFile,
                                              const std::string& url,
                                              std::function<void(bool newer)> onAnswer);
// The same question as a status refresh asks it: onAnswer once with the server's facts and
// StatusVerdict's verdict; a missing localFile is answered Unknown at once, with no request (the
// result is then 0), and a failed request Unknown with its reason. query (the run's "?slot=N") is
// sent beside url.
platform::HttpClient::RequestId AskServerCopy(platform::HttpClient& client, const std::string& localFile,
                                              const std::string& url,
                                              std::function<void(const StatusAnswer& answer)> onAnswer,
                                              const std::string& query = {});
