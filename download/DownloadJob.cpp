#include "download/DownloadJob.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/LockedOutputFile.h"
#include "platform/MirrorRules.h"
#include "platform/StreamDigest.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <QTimer>
#include <utility>

namespace {

const char* const NoLengthReason = "the server did not say how long the file is";
const char* const SilentReason = "the server did not answer";

// A date more than a day ahead of our clock is a wrong server clock; stamped on the file, it would
// hide every later update of the same size.
bool TrustedDate(std::int64_t instant) {
    return instant <= platform::UnixNow() + platform::FutureAllowance;
}

// What the server's answer says of its copy; unknown where it said nothing.
CopyFacts ServerFacts(const platform::HttpResponse& response) {
    CopyFacts facts;
    if (response.ContentLength >= 0) facts.Size = response.ContentLength;
    facts.Modified = response.LastModified;
    return facts;
}

// The reason the user reads for a failed transfer; empty when the URL alone says enough.
std::string ReasonOf(const platform::HttpError& error, const DownloadJob::Order& order) {
    switch (error.Failure()) {
    case platform::HttpError::Kind::Compressed:
        return "the server sent the file compressed";
    case platform::HttpError::Kind::TooSlow:
        return "the server is too slow";
    case platform::HttpError::Kind::WrongLength:
        return order.Listed ? ReasonText(Refusal::NotAsListed) : "";
    case platform::HttpError::Kind::TooLarge:
        return "the file is larger than " + std::to_string(order.MaxDownloadMB) + " MB (MaxDownloadMB)";
    default:
        return "";
    }
}

constexpr std::int64_t MiB = 1024 * 1024;

// What the user reads when the disk is full: the whole file's size (or, when no one said it, more
// than what fitted) beside what is free now that the part is gone.
std::string NoSpaceReason(const std::string& file, std::int64_t whole, std::int64_t written,
                          std::optional<std::int64_t> free) {
    const std::string needs = whole >= 0 ? std::to_string((whole + MiB - 1) / MiB) + " MB"
                                         : "more than " + std::to_string(written / MiB) + " MB";
    return "not enough space on the disk for " + platform::BareName(file) + " (needs " + needs +
           (free ? ", " + std::to_string(*free / MiB) + " MB free)" : ")");
}

std::string FolderOf(const std::string& file) {
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
}

// A body is whole only when its length is known and reached: a connection that closes early
// looks, to the protocol, exactly like a body without a length that has ended. Empty when whole.
std::string Incomplete(const platform::HttpResponse& get, std::int64_t headLength, std::int64_t received) {
    if (get.ContentLength >= 0)
        return received == get.ContentLength ? "" : "the body is shorter than its Content-Length";
    if (get.Framed) return {};
    if (headLength < 0) return NoLengthReason;
    if (received != headLength)
        return "the transfer ended after " + std::to_string(received) + " of " + std::to_string(headLength) +
               " bytes";
    return {};
}

} // namespace

platform::HttpClient::RequestId RemoteIsNewer(platform::HttpClient& client, const std::string& localFile,
                                              const std::string& url,
                                              std::function<void(bool newer)> onAnswer) {
    return AskServerCopy(client, localFile, url, [onAnswer = std::move(onAnswer)](const StatusAnswer& answer) {
        onAnswer(answer.Status == StatusAnswer::Verdict::NewVersion);
    });
}

platform::HttpClient::RequestId AskServerCopy(platform::HttpClient& client, const std::string& localFile,
                                              const std::string& url,
                                              std::function<void(const StatusAnswer& answer)> onAnswer,
                                              const std::string& query) {
    const auto local = LocalCopy(localFile, localFile);
    if (!local) {
        onAnswer({});
        return 0;
    }
    return client.StartHead(
        url,
        [onAnswer = std::move(onAnswer), local](const platform::HttpOutcome& o) {
            StatusAnswer answer;
            if (o.Error) {
                answer.Failure = o.Error->what();
            } else {
                answer.Server = ServerFacts(o.Response);
                answer.Status = StatusVerdict(local, answer.Server);
            }
            onAnswer(answer);
        },
        query);
}

DownloadJob::DownloadJob(platform::HttpClient& client, Order order, Watchers watchers)
    : m_client(client), m_order(std::move(order)), m_watchers(std::move(watchers)) {}

DownloadJob::~DownloadJob() {
    m_client.Cancel(m_request);
}

void DownloadJob::Start() {
    // The size is the given name's, the date test the bare name's in the working folder.
    m_local = LocalCopy(m_order.File, platform::BareName(m_order.File));
    if (m_order.Decide && m_order.Listed)
        DecideFromCatalogue();
    else if (m_order.Decide)
        AskSize();
    else
        Transfer();
}

void DownloadJob::Cancel() {
    if (m_step == Step::Idle || m_step == Step::Ended) return;
    m_client.Cancel(m_request);
    m_request = 0;
    m_check.reset();
    // A body whose check never ended is never kept where it could be started or installed.
    if (m_step == Step::Checking && m_part) DiscardPart();
    LogProc("Download of " + m_order.Url + " cancelled");
    Finish(Result::Cancelled, m_step == Step::Asking ? AskingFailure() : TransferFailure(), "cancelled");
}

// ---- Asking ----------------------------------------------------------------------------------

void DownloadJob::AskSize() {
    m_step = Step::Asking;
    m_request = m_client.StartHead(
        m_order.Url, [this](const platform::HttpOutcome& o) { SizeAnswered(o); }, Query());
}

// Fetched when there is no local copy (never current, even beside an empty server file), when the
// sizes differ, when forced, or when the server's copy is newer. A server that gives no length
// leaves the date to decide. One answer carries both, so one HEAD decides; the transfer then
// dates the file by the same answer instead of asking again.
void DownloadJob::SizeAnswered(const platform::HttpOutcome& outcome) {
    m_request = 0;
    if (outcome.Error) return RequestFailed(*outcome.Error);
    if (!m_order.Forced && !ServerCopyNewer(m_local, ServerFacts(outcome.Response)))
        return Finish(Result::Current);
    m_decidedBy = outcome;
    Transfer();
}

// The same decision as from the server's answers, with the catalogue's size and time instead.
void DownloadJob::DecideFromCatalogue() {
    m_step = Step::Asking;
    const platform::CatalogueEntry& listed = *m_order.Listed;
    if (m_order.Forced || ServerCopyNewer(m_local, {listed.Size, listed.Modified})) return Transfer();
    Finish(Result::Current);
}

// ---- Transferring ----------------------------------------------------------------------------

void DownloadJob::Transfer() {
    m_step = Step::Transferring;
    platform::Ui().SetCursor(platform::CursorShape::Busy);
    // A setting meant to name trusted keys that names none must not turn checking off.
    if (CurrentTrust() == TrustState::UnusableSetting)
        return Finish(Result::Failed, TransferFailure(ReasonText(Refusal::UnusableSetting)),
                      ReasonText(Refusal::UnusableSetting));
    if (m_order.Listed)
        m_check = CatalogueCheck(*m_order.Listed, m_order.Url);
    else if (CurrentTrust() == TrustState::Keys)
        m_check = SignatureCheck(m_client, m_order.Url, Query());
    if (m_check) m_digest = std::make_unique<platform::StreamDigest>();
    if (m_order.Listed) {
        // The catalogue vouches for the size and the date: the transfer is the GET alone.
        platform::HttpOutcome listed;
        listed.Response.ContentLength = m_order.Listed->Size;
        listed.Response.LastModified = m_order.Listed->Modified;
        return ServerDateAnswered(listed);
    }
    // The answer the decision came from dates the transfer, unless what came of it was refused
    // and the server is asked again past every cache.
    if (m_decidedBy && m_pastCaches.empty())
        return ServerDateAnswered(*std::exchange(m_decidedBy, std::nullopt));
    m_decidedBy.reset();
    m_request = m_client.StartHead(
        m_order.Url, [this](const platform::HttpOutcome& o) { ServerDateAnswered(o); }, Query());
}

void DownloadJob::ServerDateAnswered(const platform::HttpOutcome& outcome) {
    m_request = 0;
    if (outcome.Error) return RequestFailed(*outcome.Error);
    m_serverDate = outcome.Response.LastModified;
    m_headLength = outcome.Response.ContentLength;
    platform::HttpClient::GetRequest get;
    get.Url = m_order.Url;
    get.Query = Query();
    // Every body has a bound before its first byte, so nothing beyond it is ever written: the
    // listed size (a listed file's "HEAD" is its listing), else the HEAD's length, else the most
    // the setting allows.
    if (m_headLength >= 0)
        get.ExactLength = m_headLength;
    else
        get.MostBytes = std::int64_t{m_order.MaxDownloadMB} << 20;
    const ResumePoint resume = PlanResume();
    get.RangeStart = resume.From;
    get.IfRangeDate = resume.IfRange;
    get.Starts = [this](const platform::HttpClient::BodyStart& start) { BodyStarts(start); };
    get.Sink = [this](std::string_view piece) { TakeBody(piece); };
    get.Work.Begin = [this](std::int64_t expected) {
        if (m_watchers.BodyBegins) m_watchers.BodyBegins(expected);
    };
    get.Work.Progress = [this](std::int64_t count) {
        if (m_watchers.BodyProgress) m_watchers.BodyProgress(count);
    };
    get.Work.End = [this] {
        if (m_watchers.BodyEnded) m_watchers.BodyEnded();
    };
    m_request = m_client.StartGet(std::move(get), [this](const platform::HttpOutcome& o) { BodyArrived(o); });
}

// The version the server names now (the catalogue's for a listed file, else the HEAD's), and
// whether the bytes in NAME.part are a beginning of it.
ResumePoint DownloadJob::PlanResume() {
    m_version.reset();
    if (m_order.Listed)
        m_version = PartVersion{m_order.Url, m_order.Listed->Modified, m_order.Listed->Size};
    else if (m_serverDate)
        m_version = PartVersion{m_order.Url, *m_serverDate, m_headLength};
    m_recorded = ReadPartVersion(PartPath());
    // Asked past every cache because what came before was refused: nothing of it is kept.
    if (!m_pastCaches.empty()) return {};
    const ResumePoint resume = WhereToResume(platform::LockedOutputFile::ReusableLength(PartPath()),
                                             m_recorded, m_version, m_order.Listed.has_value());
    if (resume.From > 0)
        LogProc("Download of " + m_order.Url + ": asking for the rest after the " +
                std::to_string(resume.From) + " bytes in " + PartPath());
    return resume;
}

// NAME.part is opened when the server has answered with a body: a request that fails leaves
// nothing behind. The lock on it holds until it has taken the old file's place, so a second
// updater cannot empty it in between. Throwing here fails the request with the reason.
void DownloadJob::BodyStarts(const platform::HttpClient::BodyStart& start) {
    m_wholeLength = start.Length >= 0 ? start.Length : m_headLength;
    // The bytes are dated by the answer that brings them, which may be a build newer than the
    // HEAD's; a listed file by its listing.
    if (!m_order.Listed && start.LastModified) m_serverDate = start.LastModified;
    try {
        if (start.Offset > 0) return OpenPartToGoOn(start);
        OpenPartFromZero(start);
    } catch (const platform::FileError& error) {
        m_outOfSpace = platform::IsOutOfSpace(error.Code());
        throw;
    }
}

void DownloadJob::OpenPartFromZero(const platform::HttpClient::BodyStart& start) {
    m_part = std::make_unique<platform::LockedOutputFile>(PartPath());
    m_received = 0;
    // Rewritten before the first byte: the part never holds bytes of another version than its
    // record names.
    ForgetPartVersion(PartPath());
    // A listed file's bytes are the listed version's; any other's, the version this answer names.
    std::optional<PartVersion> version = m_version;
    if (!m_order.Listed)
        version =
            start.LastModified
                ? std::optional(PartVersion{m_order.Url, *start.LastModified,
                                            start.Length >= 0 ? start.Length : m_headLength, start.Date})
                : std::nullopt;
    if (!version) return;
    // A part without its record is only ever started again, never gone on from: nothing is lost
    // but the chance to resume, so the download goes on.
    try {
        RecordPartVersion(PartPath(), *version);
    } catch (const std::exception& error) {
        LogProc("Download of " + m_order.Url + ": " + error.what());
    }
}

void DownloadJob::OpenPartToGoOn(const platform::HttpClient::BodyStart& start) {
    const std::int64_t from = start.Offset;
    // A server that ignores If-Range sends the rest of whatever it has now: without a catalogue's
    // hash to catch it, a rest under another date than the part's would finish another build.
    if (!m_order.Listed && (!m_recorded || start.LastModified != m_recorded->Modified))
        throw platform::HttpError(
            "the server sent the rest of another version than " + PartPath() +
                " holds the beginning of (Last-Modified: " +
                (start.LastModified ? platform::HttpDate(*start.LastModified) : "none") + "): " + m_order.Url,
            platform::HttpError::Kind::BadRange, 206);
    m_part =
        std::make_unique<platform::LockedOutputFile>(PartPath(), platform::LockedOutputFile::Existing::Keep);
    // Another updater may have written it between the decision and the lock: the server's rest
    // then fits no longer, and this attempt ends (the next one decides afresh).
    if (m_part->KeptLength() != from || ReadPartVersion(PartPath()) != m_recorded)
        throw std::runtime_error(PartPath() + " changed while the rest of it was asked for");
    if (!m_recorded && m_version) {
        try {
            RecordPartVersion(PartPath(), *m_version);
        } catch (const std::exception& error) {
            LogProc("Download of " + m_order.Url + ": " + error.what());
        }
    }
    // The kept bytes go through the digest first, read back on its own thread.
    if (m_digest) m_part->HandKeptBytesTo(*m_digest);
    m_received = from;
}

void DownloadJob::TakeBody(std::string_view piece) {
    try {
        m_part->Write(piece);
    } catch (const platform::FileError& error) {
        m_outOfSpace = platform::IsOutOfSpace(error.Code());
        throw;
    }
    if (m_digest) m_digest->Add(piece);
    m_received += static_cast<std::int64_t>(piece.size());
}

// Removes NAME.part and its record under the part's lock; a part that another updater holds is
// its own, and stays.
void DownloadJob::DiscardPart() {
    try {
        if (!m_part)
            m_part = std::make_unique<platform::LockedOutputFile>(PartPath(),
                                                                  platform::LockedOutputFile::Existing::Keep);
    } catch (const std::exception& error) {
        LogProc("Download of " + m_order.Url + ": " + error.what());
        return;
    }
    ForgetPartVersion(PartPath());
    m_part->Discard();
}

void DownloadJob::BodyArrived(const platform::HttpOutcome& outcome) {
    m_request = 0;
    if (m_outOfSpace) return FailForLackOfSpace(outcome.Error ? outcome.Error->what() : "the disk is full");
    if (outcome.Error) {
        using Kind = platform::HttpError::Kind;
        const platform::HttpError& error = *outcome.Error;
        const Kind kind = error.Failure();
        // A rest that is not this part's, or a body past the most a file may hold, can never be
        // gone on from into a whole file.
        if (kind == Kind::BadRange || kind == Kind::TooLarge) DiscardPart();
        // Another length than the listed one or the HEAD's, or a rest of another file: a cache
        // may hold an older build, or the build changed since the HEAD.
        if ((kind == Kind::WrongLength || kind == Kind::BadRange) && m_pastCaches.empty())
            return RetryPastCaches(error.what());
        return RequestFailed(error);
    }
    if (const std::string reason = Incomplete(outcome.Response, m_headLength, m_received); !reason.empty())
        return Fail(reason, reason);
    platform::Digest digest{};
    try {
        // The client opens it, also for an empty body, before it reports a success.
        if (!m_part) throw std::logic_error("the body never began: " + PartPath());
        m_part->Sync();
        if (m_digest) digest = m_digest->Finish();
    } catch (const platform::FileError& error) {
        if (platform::IsOutOfSpace(error.Code())) return FailForLackOfSpace(error.what());
        return Fail(error.what());
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    if (!m_check) return Replace();
    m_step = Step::Checking;
    m_check->Judge(digest, m_received, *m_part, [this](const DownloadVerdict& v) { Install(v); });
}

// ---- Checking --------------------------------------------------------------------------------

// The floor is saved before anything takes the old file's place: the rollback protection must
// survive a crash between the two.
void DownloadJob::Install(const DownloadVerdict& verdict) {
    Refusal why = verdict.Why;
    std::string reason = ReasonText(verdict);
    if (why == Refusal::None && CurrentTrust() == TrustState::Keys &&
        !RecordAcceptedSignature(SignedName(m_order.Url), verdict.Timestamp)) {
        why = Refusal::Unrecorded;
        reason = ReasonText(why);
    }
    if (why == Refusal::None) return Replace();
    // Content that failed its check is never kept where it could be started or installed, nor
    // gone on from.
    DiscardPart();
    if (StaleCacheCouldExplain(why)) return RetryPastCaches(reason);
    Finish(Result::Failed, TransferFailure(reason), reason);
}

// A cache between us and the server may hold an older copy of the file or of its signature (one
// that ignores "no-cache", or one whose two entries expire apart; after a key rotation, one made
// with the key since withdrawn): what such a cache can explain
// is asked once more with a query no cache has seen. What fails again is reported as it stands,
// and is never installed.
bool DownloadJob::StaleCacheCouldExplain(Refusal why) const {
    return m_pastCaches.empty() &&
           (why == Refusal::NotAsListed || why == Refusal::SignatureMismatch || why == Refusal::WithdrawnKey);
}

void DownloadJob::RetryPastCaches(const std::string& technical) {
    m_pastCaches = platform::FreshQuery(m_order.Query);
    LogProc("Download of " + m_order.Url + ": " + technical + "; asking once more past every cache (" +
            m_pastCaches + ")");
    m_part.reset();
    m_digest.reset();
    // Its verdict may be what brought us here: it is kept until the job goes.
    m_retiredCheck = std::move(m_check);
    m_received = 0;
    Transfer();
}

// ---- Into place ------------------------------------------------------------------------------

// The ".part" file takes the old file's place in one step, so the old program is there until the
// new one is. A replacement that does not happen is a failure the user must hear about, never a
// silent success. The date goes to the open file, so it lands on what was written even if the
// name is taken over meanwhile.
void DownloadJob::Replace() {
    const std::string& target = m_order.File;
    // While the lock still keeps every other updater from NAME.part and its record.
    ForgetPartVersion(PartPath());
    if (m_part->MoveTo(target) != 0)
        return Finish(Result::Failed, "Unable to rename " + target + ".part --> " + target + m_order.Url,
                      "the old file could not be replaced");
    if (m_serverDate && TrustedDate(*m_serverDate))
        m_part->SetModifiedTime(*m_serverDate);
    else if (m_serverDate)
        LogProc("The server dates " + m_order.Url + " more than a day ahead (" +
                std::to_string(*m_serverDate) + "); the file keeps the time it was written");
    Finish(Result::Installed);
}

// ---- The end ---------------------------------------------------------------------------------

std::string DownloadJob::AskingFailure(const std::string& reason) const {
    return "Error downloading: " + m_order.Url + " to " + m_order.File +
           (reason.empty() ? "" : ": " + reason);
}

std::string DownloadJob::TransferFailure(const std::string& reason) const {
    return "Error downloading: " + m_order.Url + (reason.empty() ? "" : ": " + reason);
}

// A summary has no room for the request a technical cause names (the URL, with its query), nor
// for more than its first line.
std::string DownloadJob::Briefly(const std::string& technical) const {
    std::string brief = technical.substr(0, technical.find('\n'));
    if (const std::size_t url = brief.find(": " + m_order.Url); url != std::string::npos) brief.erase(url);
    return brief;
}

// Whatever failed, the old file is untouched; a partial ".part" stays with its record, for the
// next attempt to go on from when it safely can.
void DownloadJob::Fail(const std::string& technical, const std::string& reason) {
    LogProc("Download of " + m_order.Url + " failed: " + technical);
    Finish(Result::Failed, TransferFailure(reason), reason.empty() ? Briefly(technical) : reason);
}

// The part that filled the disk goes at once, with its record: the space is given back, so the
// settings, the session log and the next files can still be written. The old copy stays.
void DownloadJob::FailForLackOfSpace(const std::string& technical) {
    const std::int64_t written = m_received;
    DiscardPart();
    const std::int64_t whole = m_order.Listed ? m_order.Listed->Size : m_wholeLength;
    Fail(technical, NoSpaceReason(m_order.File, whole, written, platform::FreeSpace(FolderOf(m_order.File))));
}

// A server that did not answer is named as the reason: the run asks it nothing more.
void DownloadJob::RequestFailed(const platform::HttpError& error) {
    const bool silent =
        error.Failure() == platform::HttpError::Kind::NoAnswer && m_client.Silent(m_order.Url);
    const std::string reason = silent ? SilentReason : ReasonOf(error, m_order);
    LogProc("Download of " + m_order.Url + " failed: " + error.what());
    std::string brief = reason;
    if (brief.empty())
        brief = error.Status() != 0 ? "the server answered HTTP " + std::to_string(error.Status())
                                    : Briefly(error.what());
    Finish(Result::Failed, m_step == Step::Asking ? AskingFailure(reason) : TransferFailure(reason), brief,
           silent);
}

// The file is let go at once; the end is reported from the event loop, so the caller of Start()
// or Cancel() has returned before anyone reacts to it.
void DownloadJob::Finish(Result result, std::string message, std::string reason, bool serverSilent) {
    m_part.reset();
    m_digest.reset();
    platform::Ui().SetCursor(platform::CursorShape::Default);
    m_ending = {result, std::move(message), std::move(reason), serverSilent};
    m_step = Step::Ended;
    QTimer::singleShot(0, &m_context, [this] { Report(); });
}

void DownloadJob::Report() {
    if (m_watchers.Ended) m_watchers.Ended(m_ending);
}
