#include "download/DownloadJob.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/LockedOutputFile.h"
#include "platform/StreamDigest.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <QTimer>
#include <ctime>
#include <stdexcept>

namespace {

const char* const NoLengthReason = "the server did not say how long the file is";

// A date more than a day ahead of our clock is a wrong server clock; stamped on the file, it would
// hide every later update of the same size.
constexpr std::int64_t FutureAllowance = 24 * 60 * 60;

bool TrustedDate(std::int64_t instant) {
    return instant <= static_cast<std::int64_t>(std::time(nullptr)) + FutureAllowance;
}

// Freshness counts whole minutes of the local clock: a copy saved a few seconds after the
// server's is the same version.
bool LaterMinute(std::int64_t remote, std::int64_t local) {
    return platform::StartOfLocalMinute(remote) > platform::StartOfLocalMinute(local);
}

// The reason the user reads for a failed transfer; empty when the URL alone says enough.
std::string ReasonOf(const platform::HttpError& error) {
    return error.Failure() == platform::HttpError::Kind::Compressed ? "the server sent the file compressed" : "";
}

// A body is whole only when its length is known and reached: a connection that closes early
// looks, to the protocol, exactly like a body without a length that has ended. Empty when whole.
std::string Incomplete(const platform::HttpResponse& get, std::int64_t headLength, std::int64_t received) {
    if (get.ContentLength >= 0) return received == get.ContentLength ? "" : "the body is shorter than its Content-Length";
    if (get.Framed) return {};
    if (headLength < 0) return NoLengthReason;
    if (received != headLength)
        return "the transfer ended after " + std::to_string(received) + " of " + std::to_string(headLength) + " bytes";
    return {};
}

} // namespace

bool NewerOnServer(const platform::HttpOutcome& outcome, std::int64_t localTime) {
    const auto& remote = outcome.Response.LastModified;
    return !outcome.Error && remote && LaterMinute(*remote, localTime);
}

bool ListedNewer(const platform::ServerCatalogue& catalogue, const std::string& localFile) {
    const auto listed = catalogue.Files.find(platform::BareName(localFile));
    const std::string path = platform::ExpandFileName(localFile);
    const auto localTime = platform::ModifiedInstant(path);
    if (listed == catalogue.Files.end() || !localTime) return false;
    const auto localSize = platform::FirstMatchSize(path);
    return localSize != listed->second.Size || LaterMinute(listed->second.Modified, *localTime);
}

platform::HttpClient::RequestId AskWhetherNewer(platform::HttpClient& client, const std::string& localFile,
                                                const std::string& url, std::function<void(bool newer)> onAnswer) {
    const auto localTime = platform::ModifiedInstant(platform::ExpandFileName(localFile));
    if (!localTime) {
        onAnswer(false);
        return 0;
    }
    return client.StartHead(url, [onAnswer = std::move(onAnswer), local = *localTime](const platform::HttpOutcome& o) {
        onAnswer(NewerOnServer(o, local));
    });
}

DownloadJob::DownloadJob(platform::HttpClient& client, Order order, Watchers watchers)
    : m_client(client), m_order(std::move(order)), m_watchers(std::move(watchers)) {}

DownloadJob::~DownloadJob() {
    m_client.Cancel(m_request);
}

void DownloadJob::Start() {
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
    // A body whose check never ended is never kept where it could be started or installed.
    if (m_step == Step::Checking && m_part) m_part->Discard();
    LogProc("Download of " + m_order.Url + " cancelled");
    Finish(Result::Cancelled, m_step == Step::Asking ? AskingFailure() : TransferFailure());
}

void DownloadJob::EnterStep(Step step) {
    m_step = step;
    if (m_watchers.StepChanged) m_watchers.StepChanged(step);
}

// ---- Asking ----------------------------------------------------------------------------------

void DownloadJob::AskSize() {
    EnterStep(Step::Asking);
    m_request = m_client.StartHead(m_order.Url, [this](const platform::HttpOutcome& o) { SizeAnswered(o); });
}

// Fetched when there is no local copy (never current, even beside an empty server file), when the
// sizes differ, when forced, or when the server's copy is newer. A server that gives no length
// leaves the date to decide.
void DownloadJob::SizeAnswered(const platform::HttpOutcome& outcome) {
    m_request = 0;
    if (outcome.Error) {
        LogProc("Download of " + m_order.Url + " failed: " + outcome.Error->what());
        Finish(Result::Failed, AskingFailure());
        return;
    }
    const std::int64_t remoteSize = outcome.Response.ContentLength;
    if (!platform::FileExists(m_order.File)) return Transfer();
    // The whole size: a 32-bit size would make every file of 2 GiB or more look changed.
    const std::int64_t localSize = platform::FirstMatchSize(platform::ExpandFileName(m_order.File)).value_or(-1);
    if (remoteSize >= 0 && localSize != remoteSize) return Transfer();
    if (m_order.Forced) return Transfer();
    // The date test looks at the bare name in the working folder.
    m_request = AskWhetherNewer(m_client, platform::BareName(m_order.File), m_order.Url,
                                [this](bool newer) { DateAnswered(newer); });
}

// The same decision as from the server's answers, with the catalogue's size and time instead.
void DownloadJob::DecideFromCatalogue() {
    EnterStep(Step::Asking);
    const platform::CatalogueEntry& listed = *m_order.Listed;
    if (!platform::FileExists(m_order.File)) return Transfer();
    const std::int64_t localSize = platform::FirstMatchSize(platform::ExpandFileName(m_order.File)).value_or(-1);
    if (localSize != listed.Size || m_order.Forced) return Transfer();
    const auto localTime = platform::ModifiedInstant(platform::ExpandFileName(platform::BareName(m_order.File)));
    if (localTime && LaterMinute(listed.Modified, *localTime)) return Transfer();
    Finish(Result::Current);
}

void DownloadJob::DateAnswered(bool newer) {
    m_request = 0;
    if (newer)
        Transfer();
    else
        Finish(Result::Current);
}

// ---- Transferring ----------------------------------------------------------------------------

void DownloadJob::Transfer() {
    EnterStep(Step::Transferring);
    platform::Ui().SetCursor(platform::CursorShape::Busy);
    // A setting meant to name trusted keys that names none must not turn checking off.
    if (CurrentTrust() == TrustState::UnusableSetting) return Finish(Result::Failed, TransferFailure(UnusableSettingReason()));
    try {
        // The lock on the ".part" file holds until it has taken the old file's place, so a
        // second updater cannot empty it in between.
        m_part = std::make_unique<platform::LockedOutputFile>(m_order.File + ".part");
    } catch (const std::exception& error) {
        LogProc("Download of " + m_order.Url + " failed: " + error.what());
        return Finish(Result::Failed, TransferFailure());
    }
    if (CurrentTrust() == TrustState::Keys || m_order.Listed) m_digest = std::make_unique<platform::StreamDigest>();
    if (m_order.Listed) {
        // The catalogue vouches for the size and the date: the transfer is the GET alone.
        platform::HttpOutcome listed;
        listed.Response.ContentLength = m_order.Listed->Size;
        listed.Response.LastModified = m_order.Listed->Modified;
        return ServerDateAnswered(listed);
    }
    m_request = m_client.StartHead(m_order.Url, [this](const platform::HttpOutcome& o) { ServerDateAnswered(o); });
}

void DownloadJob::ServerDateAnswered(const platform::HttpOutcome& outcome) {
    m_request = 0;
    if (outcome.Error) {
        LogProc("Download of " + m_order.Url + " failed: " + outcome.Error->what());
        return Finish(Result::Failed, TransferFailure());
    }
    m_serverDate = outcome.Response.LastModified;
    m_headLength = outcome.Response.ContentLength;
    platform::HttpClient::GetRequest get;
    get.Url = m_order.Url;
    get.Sink = [this](std::string_view piece) {
        m_part->Write(piece);
        if (m_digest) m_digest->Add(piece);
        m_received += static_cast<std::int64_t>(piece.size());
    };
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

void DownloadJob::BodyArrived(const platform::HttpOutcome& outcome) {
    m_request = 0;
    std::string technical;
    std::string reason;
    if (outcome.Error) {
        technical = outcome.Error->what();
        reason = ReasonOf(*outcome.Error);
    } else if (reason = Incomplete(outcome.Response, m_headLength, m_received); !reason.empty()) {
        technical = reason;
    } else {
        try {
            m_part->Sync();
        } catch (const std::exception& error) {
            technical = error.what();
        }
    }
    if (!technical.empty()) {
        // Whatever failed, the old file is untouched; the partial ".part" stays for inspection
        // and is emptied by the next attempt.
        LogProc("Download of " + m_order.Url + " failed: " + technical);
        return Finish(Result::Failed, TransferFailure(reason));
    }
    if (m_order.Listed)
        CheckAgainstCatalogue();
    else if (m_digest)
        FetchSignature();
    else
        Replace();
}

// What the catalogue lists is what must have arrived, byte for byte; no per-file signature needed.
void DownloadJob::CheckAgainstCatalogue() {
    EnterStep(Step::Checking);
    const platform::Digest digest = m_digest->Finish();
    if (m_received == m_order.Listed->Size && digest == m_order.Listed->Hash) return Replace();
    LogProc("Download of " + m_order.Url + " refused: " + std::to_string(m_received) + " bytes, catalogue lists " +
            std::to_string(m_order.Listed->Size) + (digest == m_order.Listed->Hash ? "" : ", another hash"));
    m_part->Discard();
    Finish(Result::Failed, TransferFailure("does not match the catalogue"));
}

// ---- Checking --------------------------------------------------------------------------------

void DownloadJob::FetchSignature() {
    EnterStep(Step::Checking);
    platform::HttpClient::GetRequest get;
    get.Url = SignatureUrl(m_order.Url);
    get.DeadlineMs = SignatureDeadlineMs;
    get.Sink = [this](std::string_view piece) {
        m_signatureTooLarge = m_signature.size() + piece.size() > SignatureLimit;
        if (m_signatureTooLarge) throw std::runtime_error("signature file over 4 KiB");
        m_signature.append(piece);
    };
    m_request = m_client.StartGet(std::move(get), [this](const platform::HttpOutcome& o) { SignatureArrived(o); });
}

void DownloadJob::SignatureArrived(const platform::HttpOutcome& outcome) {
    m_request = 0;
    const platform::Digest digest = m_digest->Finish();
    Install(outcome.Error ? RefuseUnfetchedSignature(m_order.Url, *outcome.Error, m_signatureTooLarge)
                          : JudgeSignature(m_order.Url, m_signature, digest, *m_part));
}

// The accepted signing time is saved before anything takes the old file's place: the rollback
// protection must survive a crash between the two.
void DownloadJob::Install(const SignatureVerdict& verdict) {
    std::string refusal = verdict.Refusal;
    if (refusal.empty() && !RecordAcceptedSignature(SignedName(m_order.Url), verdict.Timestamp))
        refusal = UnrecordedSignatureReason;
    if (refusal.empty()) return Replace();
    // Content that failed its check is never kept where it could be started or installed.
    m_part->Discard();
    Finish(Result::Failed, TransferFailure(refusal));
}

// ---- Into place ------------------------------------------------------------------------------

// The ".part" file takes the old file's place in one step, so the old program is there until the
// new one is. A replacement that does not happen is a failure the user must hear about, never a
// silent success. The date goes to the open file, so it lands on what was written even if the
// name is taken over meanwhile.
void DownloadJob::Replace() {
    const std::string& target = m_order.File;
    if (m_part->MoveTo(target) != 0)
        return Finish(Result::Failed, "Unable to rename " + target + ".part --> " + target + m_order.Url);
    if (m_serverDate && TrustedDate(*m_serverDate))
        m_part->SetModifiedTime(*m_serverDate);
    else if (m_serverDate)
        LogProc("The server dates " + m_order.Url + " more than a day ahead (" + std::to_string(*m_serverDate) +
                "); the file keeps the time it was written");
    Finish(Result::Installed);
}

// ---- The end ---------------------------------------------------------------------------------

std::string DownloadJob::AskingFailure() const {
    return "Error downloading: " + m_order.Url + " to " + m_order.File;
}

std::string DownloadJob::TransferFailure(const std::string& reason) const {
    return "Error downloading: " + m_order.Url + (reason.empty() ? "" : ": " + reason);
}

// The file is let go at once; the end is reported from the event loop, so the caller of Start()
// or Cancel() has returned before anyone reacts to it.
void DownloadJob::Finish(Result result, std::string message) {
    m_part.reset();
    m_digest.reset();
    platform::Ui().SetCursor(platform::CursorShape::Default);
    m_ending = {result, std::move(message)};
    EnterStep(Step::Ended);
    QTimer::singleShot(0, &m_context, [this] { Report(); });
}

void DownloadJob::Report() {
    if (m_watchers.Ended) m_watchers.Ended(m_ending);
}
