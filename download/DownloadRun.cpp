#include "download/DownloadRun.h"

#include "download/HttpDownload.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/Felles.h"
#include "runtime/textfil.h"

namespace {

void Tell(const std::string& text) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
    platform::Ui().ShowMessage(text, "hentraEn");
}

} // namespace

DownloadRun::DownloadRun(platform::HttpClient& client, Plan plan,
                         std::function<void(DownloadRun&)> onComplete)
    : m_client(client), m_plan(std::move(plan)), m_onComplete(std::move(onComplete)) {}

void DownloadRun::Start() {
    StartNext();
}

void DownloadRun::StartNext() {
    if (m_quiet || m_next >= m_plan.Files.size()) {
        if (m_onComplete) m_onComplete(*this);
        return;
    }
    const std::string file = m_plan.Files[m_next++];
    m_current = file;
    if (!m_plan.FixedUrl.empty()) return Begin(file, m_plan.FixedUrl);
    const std::string url = FileURL(m_plan.Folder, file);
    if (!platform::NamesAFile(platform::BareName(file))) {
        // Nothing is asked for and nothing started: the "file" would be a folder.
        m_failed = true;
        Tell("Error downloading: " + url);
        m_next = m_plan.Batch ? m_next : m_plan.Files.size();
        return StartNext();
    }
    Begin(file, url);
}

// The catalogue judges only until it expires: a window left open past that moment must not refuse
// the maker's next build against a list that no longer vouches for anything.
std::optional<platform::CatalogueEntry> DownloadRun::ListedEntry(const std::string& file) {
    if (!m_plan.Catalogue) return std::nullopt;
    if (m_plan.Catalogue->Expires <= platform::UnixNow()) {
        LogProc("Catalogue of " + m_plan.Folder + " expired at " + std::to_string(m_plan.Catalogue->Expires) +
                "; downloads from it are checked file by file");
        m_plan.Catalogue.reset();
        return std::nullopt;
    }
    const auto& files = m_plan.Catalogue->Catalogue.Files;
    const auto listed = files.find(platform::BareName(file));
    if (listed == files.end()) return std::nullopt;
    return listed->second;
}

void DownloadRun::Begin(const std::string& file, const std::string& url) {
    DownloadWatcher& watcher = m_plan.Watcher();
    DownloadJob::Watchers watchers;
    watchers.BodyBegins = [&watcher](std::int64_t expected) { watcher.BodyBegins(expected); };
    watchers.BodyProgress = [&watcher](std::int64_t count) { watcher.BodyProgress(count); };
    // With a check to follow, the watcher keeps the download cancellable until the verdict.
    watchers.BodyEnded = [&watcher] { watcher.BodyEnded(CurrentTrust() == TrustState::Keys); };
    watchers.Ended = [this](const DownloadJob::Ending& ending) { JobEnded(ending); };
    const bool decide = m_plan.FixedUrl.empty();
    DownloadJob::Order order{watcher.Destination(file), url, decide, decide && m_plan.Forced, std::nullopt};
    if (decide) order.Listed = ListedEntry(file);
    order.Query = m_plan.Query;
    order.MaxDownloadMB = MaxDownloadMB;
    m_job = std::make_unique<DownloadJob>(m_client, order, std::move(watchers));
    watcher.Watch(file, url);
    m_job->Start();
}

// The job has let its file go: only now may a modal message wait for the user.
void DownloadRun::JobEnded(const DownloadJob::Ending& ending) {
    m_finishedJobs.push_back(std::move(m_job));
    const bool whole =
        ending.Outcome == DownloadJob::Result::Installed || ending.Outcome == DownloadJob::Result::Current;
    if (!whole) m_failed = true;
    std::string told;
    bool batchCancelled = false;
    if (!m_quiet && ending.Outcome == DownloadJob::Result::Cancelled && m_plan.Batch) {
        // One cancel stops the whole batch; the files already done stay done.
        m_quiet = true;
        batchCancelled = true;
    } else if (!m_quiet && !whole) {
        told = ending.Message;
    }
    m_plan.Watcher().FileEnded(m_current, ending.Outcome, told, ending.Reason);
    if (batchCancelled) Tell(DownloadCancelled);
    // The next files would each fail at once with a message of their own: one is enough.
    if (ending.ServerSilent) m_next = m_plan.Files.size();
    // After a failure with no old copy there is nothing to start.
    if (!m_quiet && m_plan.Launch && platform::FileExists(m_current)) ShellOpen(m_current, "", "");
    StartNext();
}

void DownloadRun::Cancel(bool quietly) {
    m_quiet = m_quiet || quietly;
    if (m_job) m_job->Cancel();
}

bool DownloadRun::MayReplace(const std::string& file) const {
    if (m_job && platform::BareName(m_current) == platform::BareName(file)) return true;
    for (std::size_t i = m_next; i < m_plan.Files.size(); ++i)
        if (platform::BareName(m_plan.Files[i]) == platform::BareName(file)) return true;
    return false;
}
