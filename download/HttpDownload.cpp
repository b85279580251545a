#include "download/HttpDownload.h"

#include "dialogs/Application.h"
#include "download/DownloadForm.h"
#include "download/DownloadJob.h"
#include "download/Verification.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/Felles.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <map>

std::string DownloadServer = HENTRA_DOWNLOAD_SERVER;
std::string MakerWebSite = HENTRA_MAKER_WEBSITE;
std::string URL32 = DownloadServer + "/ftp/";
std::string URL64 = DownloadServer + "/ftp/64/";
std::string BaseURL = URL64;
int DownloadReadTimeout = 15000;

namespace {

// The setting when it names an origin; the build's default (written back so users can find the
// key) when it is missing; the default with a log line when it is not an http(s) origin.
std::string OriginSetting(const std::string& key, const std::string& fallback) {
    const std::string value = ReadSettingString(key);
    if (value.empty()) {
        WriteSettingString(key, fallback);
        return fallback;
    }
    const std::string origin = CheckedOrigin(value);
    if (origin.empty()) {
        LogProc(key + " is not an http or https address (" + value + "); using " + fallback);
        return fallback;
    }
    return origin;
}

} // namespace

void StartDownloadUnit() {
    DownloadServer = OriginSetting("DownloadServer", HENTRA_DOWNLOAD_SERVER);
    MakerWebSite = OriginSetting("MakerWebSite", HENTRA_MAKER_WEBSITE);
    URL32 = DownloadServer + "/ftp/";
    URL64 = DownloadServer + "/ftp/64/";
    BaseURL = URL64;
    LoadTrustedKeys();
}

std::string FileURL(const std::string& folder, const std::string& name) {
    return folder + platform::UrlPathSegment(platform::BareName(name));
}

std::string CheckedOrigin(const std::string& text) {
    return platform::HttpOrigin(text);
}

const char* const DownloadAlreadyRunning = "A download is already running";
const char* const DownloadCancelled = "Download cancelled";

namespace {

// Shared with the status refreshes, which may outlive the unit's stop by a moment.
std::shared_ptr<platform::HttpClient> Client;
std::function<void(bool)> RunningWatcher;

bool ForcedByCommandLine() {
    const auto& arguments = platform::CommandLine();
    return arguments.size() >= 2 && arguments[1] == "-f";
}

std::string AddressOf(const std::string& url) {
    return url.find("://") == std::string::npos ? FileURL(BaseURL, url) : url;
}

void Tell(const std::string& text) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
    platform::Ui().ShowMessage(text, "hentraEn");
}

// One download: a single file, a batch, or one transfer; its files one job after the other.
class DownloadRun {
public:
    struct Plan {
        std::vector<std::string> Files;
        std::string Folder;    // the server folder, read once when the download starts
        std::string FixedUrl;  // one transfer of this URL, with no decision first
        bool Batch = false;
        bool Terminate = false;
        bool Launch = false;
        DownloadDone OnDone;
    };
    explicit DownloadRun(Plan plan) : m_plan(std::move(plan)) {}

    void StartNext();
    void Cancel(bool quietly);
    bool MayReplace(const std::string& file) const;

private:
    void Begin(const std::string& file, const std::string& url);
    void JobEnded(const DownloadJob::Ending& ending);
    void Complete();

    Plan m_plan;
    std::size_t m_next = 0;
    std::string m_current;
    std::unique_ptr<DownloadJob> m_job;
    std::vector<std::unique_ptr<DownloadJob>> m_finishedJobs;
    bool m_failed = false;
    bool m_quiet = false;
};

std::unique_ptr<DownloadRun> Running;
// The catalogue each server folder's last refresh accepted; a folder without one has no entry.
std::map<std::string, platform::ServerCatalogue> AcceptedCatalogues;

std::optional<platform::CatalogueEntry> ListedIn(const std::string& folder, const std::string& file) {
    const auto catalogue = AcceptedCatalogues.find(folder);
    if (catalogue == AcceptedCatalogues.end()) return std::nullopt;
    const auto listed = catalogue->second.Files.find(platform::BareName(file));
    if (listed == catalogue->second.Files.end()) return std::nullopt;
    return listed->second;
}
// Runs that have ended: their last job may still be on the stack that reported its end.
std::vector<std::unique_ptr<DownloadRun>> Ended;

void NotifyRunning(bool running) {
    if (RunningWatcher) RunningWatcher(running);
}

void DownloadRun::StartNext() {
    if (m_quiet || m_next >= m_plan.Files.size()) return Complete();
    const std::string file = m_plan.Files[m_next++];
    m_current = file;
    if (!m_plan.FixedUrl.empty()) return Begin(file, m_plan.FixedUrl);
    const std::string url = FileURL(m_plan.Folder, file);
    if (!platform::NamesAFile(platform::BareName(file))) {
        // Nothing is asked for and nothing started: the "file" would be a folder.
        m_failed = true;
        Tell("Error downloading: " + url);
        return m_plan.Batch ? StartNext() : Complete();
    }
    Begin(file, url);
}

void DownloadRun::Begin(const std::string& file, const std::string& url) {
    THttpDownloadForm* form = EnsureDownloadForm();
    form->CancelRequested = [] { CancelDownload(false); };
    form->RepeatRequested = [form] { DownloadToFile(form->DownloadFile, form->DownloadURL); };
    DownloadJob::Watchers watchers;
    watchers.BodyBegins = [form](std::int64_t expected) { form->IdHTTP1WorkBegin(form, 0, expected); };
    watchers.BodyProgress = [form](std::int64_t count) { form->IdHTTP1Work(form, 0, count); };
    // With a signature check to follow, the window stays up and cancellable until the verdict.
    watchers.BodyEnded = [form] { form->IdHTTP1WorkEnd(form, 0, CurrentTrust() == TrustState::Keys); };
    watchers.Ended = [this](const DownloadJob::Ending& ending) { JobEnded(ending); };
    DownloadJob::Order order{form->DownloadPath + file, url, m_plan.FixedUrl.empty(),
                             m_plan.FixedUrl.empty() && ForcedByCommandLine(), std::nullopt};
    // A file the folder's accepted catalogue lists is fetched and checked against it.
    if (m_plan.FixedUrl.empty()) order.Listed = ListedIn(m_plan.Folder, file);
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    m_job = std::make_unique<DownloadJob>(DownloadClient(), order, std::move(watchers));
    form->Watch(file, url);
    m_job->Start();
}

// The job has let its file go: only now may a modal message wait for the user.
void DownloadRun::JobEnded(const DownloadJob::Ending& ending) {
    // Kept until the run is gone: its end is being reported from inside it.
    m_finishedJobs.push_back(std::move(m_job));
    THttpDownloadForm* form = EnsureDownloadForm();
    form->Settle();
    form->DownLoadResult = ending.Outcome == DownloadJob::Result::Installed;
    const bool whole = ending.Outcome == DownloadJob::Result::Installed || ending.Outcome == DownloadJob::Result::Current;
    if (!whole) m_failed = true;
    if (!m_quiet && ending.Outcome == DownloadJob::Result::Cancelled && m_plan.Batch) {
        // One cancel stops the whole batch; the files already done stay done.
        m_quiet = true;
        Tell(DownloadCancelled);
    } else if (!m_quiet && !whole && !ending.Message.empty()) {
        Tell(ending.Message);
    }
    // After a failure with no old copy there is nothing to start.
    if (!m_quiet && m_plan.Launch && platform::FileExists(m_current)) ShellOpen(m_current, "", "");
    StartNext();
}

// The run is over before anyone hears of it: the callback may start the next download.
void DownloadRun::Complete() {
    const bool succeeded = !m_failed;
    const DownloadDone onDone = m_plan.OnDone;
    const bool terminate = m_plan.Terminate;
    Ended.push_back(std::move(Running));
    NotifyRunning(false);
    if (onDone) onDone(succeeded);
    if (terminate) ApplicationTerminate(succeeded ? 0 : 1);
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

// Starts a run when none is running; otherwise the caller hears, without a wait, that one is.
void Run(DownloadRun::Plan plan) {
    if (Running) {
        platform::Ui().ShowNotice(DownloadAlreadyRunning, "hentraEn");
        if (plan.OnDone) QTimer::singleShot(0, QCoreApplication::instance(), [done = plan.OnDone] { done(false); });
        return;
    }
    Ended.clear();
    Running = std::make_unique<DownloadRun>(std::move(plan));
    NotifyRunning(true);
    Running->StartNext();
}

} // namespace

void StopDownloadUnit() {
    if (Running) Running->Cancel(true);
    Running.reset();
    Ended.clear();
    AcceptedCatalogues.clear();
    Client.reset();
}

platform::HttpClient& DownloadClient() {
    if (!Client) Client = std::make_shared<platform::HttpClient>();
    return *Client;
}

void RemoteIsNewer(const std::string& localFile, const std::string& url, std::function<void(bool newer)> onAnswer) {
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    AskWhetherNewer(DownloadClient(), localFile, AddressOf(url), std::move(onAnswer));
}

std::unique_ptr<StatusRefresh> RefreshFolder(const std::string& folder, const std::vector<std::string>& localFiles,
                                             StatusRefresh::OnAnswer onAnswer,
                                             std::function<void(const std::string&)> onNotice,
                                             StatusRefresh::OnEnd onEnd) {
    std::vector<std::string> urls;
    for (const std::string& file : localFiles)
        urls.push_back(FileURL(folder, file));
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    StatusRefresh::CatalogueHooks hooks;
    hooks.FolderUrl = folder;
    hooks.Notice = std::move(onNotice);
    // Until a catalogue is accepted again, downloads from this folder ask the server.
    AcceptedCatalogues.erase(folder);
    hooks.Accepted = [folder](const platform::ServerCatalogue& catalogue) { AcceptedCatalogues[folder] = catalogue; };
    // Each answer in the session log as its row shows it, whether the catalogue or a HEAD gave it.
    auto logged = [localFiles, onAnswer = std::move(onAnswer)](std::size_t index, bool newer) {
        LogProc("Status " + localFiles[index] + ": " + (newer ? "New version!" : "Updated"));
        if (onAnswer) onAnswer(index, newer);
    };
    return std::make_unique<StatusRefresh>(Client, localFiles, urls, std::move(logged), std::move(onEnd),
                                           std::move(hooks));
}

bool DownloadRunning() {
    return Running != nullptr;
}

bool DownloadMayReplace(const std::string& file) {
    return Running && Running->MayReplace(file);
}

void WatchDownloadRunning(std::function<void(bool running)> watcher) {
    RunningWatcher = std::move(watcher);
}

void DownloadProgram(const std::string& file, bool terminate, bool launch, DownloadDone onDone) {
    Run({{file}, BaseURL, "", false, terminate, launch, std::move(onDone)});
}

void DownloadPrograms(const std::vector<std::string>& files, DownloadDone onDone) {
    Run({files, BaseURL, "", true, false, false, std::move(onDone)});
}

void DownloadToFile(const std::string& file, const std::string& url, DownloadDone onDone) {
    std::string address = url;
    for (std::size_t at; (at = address.find(' ')) != std::string::npos;)
        address.replace(at, 1, "%20");
    Run({{file}, BaseURL, address, false, false, false, std::move(onDone)});
}

void CancelDownload(bool quietly) {
    if (Running) Running->Cancel(quietly);
}
