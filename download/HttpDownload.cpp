#include "download/HttpDownload.h"

#include "dialogs/Application.h"
#include "download/CatalogueRecord.h"
#include "download/DownloadForm.h"
#include "download/DownloadRun.h"
#include "download/FolderKeys.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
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
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

std::string DownloadServer = HENTRA_DOWNLOAD_SERVER;
std::string MakerWebSite = HENTRA_MAKER_WEBSITE;
std::string URL32 = DownloadServer + "/ftp/";
std::string URL64 = DownloadServer + "/ftp/64/";
std::string BaseURL = URL64;
int DownloadReadTimeout = 15000;
int MaxDownloadMB = DownloadJob::DefaultMaxDownloadMB;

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

// The setting when it is a whole number of MB above 0; the default when it is not set, and with a
// log line that says why when it holds anything else.
int MaxDownloadSetting() {
    constexpr int Default = DownloadJob::DefaultMaxDownloadMB;
    const std::string value = ReadSettingString("MaxDownloadMB");
    if (value.empty()) return Default;
    int mb = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mb);
    if (error == std::errc() && end == value.data() + value.size() && mb > 0) return mb;
    LogProc("MaxDownloadMB is not a whole number of MB above 0 (" + value +
            "); a file whose length the server does not give may be " + std::to_string(Default) + " MB");
    return Default;
}

} // namespace

void StartDownloadUnit() {
    DownloadServer = OriginSetting("DownloadServer", HENTRA_DOWNLOAD_SERVER);
    MakerWebSite = OriginSetting("MakerWebSite", HENTRA_MAKER_WEBSITE);
    MaxDownloadMB = MaxDownloadSetting();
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

std::string StatusText(const StatusAnswer& answer) {
    switch (answer.Status) {
    case StatusAnswer::Verdict::NewVersion: return "New version!";
    case StatusAnswer::Verdict::Updated: return "Updated";
    case StatusAnswer::Verdict::Unknown: break;
    }
    return "unknown (" + (answer.Failure.empty() ? "the server gave neither size nor date" : answer.Failure) + ")";
}

const char* const DownloadAlreadyRunning = "A download is already running";
const char* const DownloadCancelled = "Download cancelled";

namespace {

bool ForcedByCommandLine() {
    const auto& arguments = platform::CommandLine();
    return arguments.size() >= 2 && arguments[1] == "-f";
}

// A file right in one of the server's folders, as FileURL makes it (its name one segment, no query).
bool InServerFolder(const std::string& url) {
    for (const std::string* folder : {&URL32, &URL64})
        if (url.starts_with(*folder) && url.find_first_of("/?", folder->size()) == std::string::npos)
            return true;
    return false;
}

// The query a run's requests carry, and when its slot was taken.
struct Snapshot {
    std::int64_t TakenAt = 0;
    std::string Query;
};

// The unit's state, made on first need and gone at its stop: the program's only HTTP client
// (shared with status refreshes, which may outlive the stop by a moment), the catalogue each
// server folder's last refresh accepted, the snapshot taken last, the running download and the one
// that just ended.
struct DownloadUnit {
    std::shared_ptr<platform::HttpClient> Client;
    std::map<std::string, AcceptedCatalogue> Catalogues;
    std::optional<Snapshot> LastSnapshot;
    std::unique_ptr<DownloadRun> Running;
    // An ended run is released on the event loop's next turn: its last job may still be on the
    // stack that reported its end, and a new run may start from inside its end callback.
    std::vector<std::unique_ptr<DownloadRun>> Released;
    std::function<void(bool)> RunningWatcher;
    QObject Context;

    void NotifyRunning(bool running) const {
        if (RunningWatcher) RunningWatcher(running);
    }
    void Completed(DownloadRun& run);
    // mayForce: "-f" on the command line forces the run's files (a start-up download's, and what
    // the window fetches in the same run).
    void Run(DownloadRun::Plan plan, bool mayForce = true);
    const std::string& TakeSnapshot();
    const std::string& SnapshotForDownload();
};

std::unique_ptr<DownloadUnit> Unit;

DownloadUnit& TheUnit() {
    if (!Unit) Unit = std::make_unique<DownloadUnit>();
    return *Unit;
}

// The run is over before anyone hears of it: the callback may start the next download.
void DownloadUnit::Completed(DownloadRun& run) {
    if (Running.get() != &run) return;
    Released.push_back(std::move(Running));
    QTimer::singleShot(0, &Context, [this] { Released.clear(); });
    // Copied: the callback may start the next download or stop the unit.
    const bool succeeded = run.Succeeded();
    const auto onDone = run.Planned().OnDone;
    const bool terminate = run.Planned().Terminate;
    NotifyRunning(false);
    if (onDone) onDone(succeeded);
    if (terminate) ApplicationTerminate(succeeded ? 0 : 1);
}

// A forced run wants the server's copy as it is now, which no cache's copy of the slot may be.
const std::string& DownloadUnit::TakeSnapshot() {
    const std::int64_t now = platform::UnixNow();
    std::string query = platform::SlotQuery(now / SnapshotSlotSeconds);
    if (ForcedByCommandLine()) query = platform::FreshQuery(query);
    LastSnapshot = Snapshot{now, std::move(query)};
    return LastSnapshot->Query;
}

// The download sees what the refresh before it showed, unless that was long ago (a clock set
// back counts the same).
const std::string& DownloadUnit::SnapshotForDownload() {
    if (!LastSnapshot || std::abs(platform::UnixNow() - LastSnapshot->TakenAt) > SnapshotSlotSeconds)
        return TakeSnapshot();
    return LastSnapshot->Query;
}

// The window's runs are watched by the download window, made when the first file begins.
DownloadWatcher& WindowWatcher() {
    THttpDownloadForm* form = EnsureDownloadForm();
    form->CancelRequested = [] { CancelDownload(false); };
    // The user asks once more, also a server that did not answer before.
    form->RepeatRequested = [form] {
        DownloadClient().ForgetSilentServers();
        DownloadToFile(form->DownloadFile, form->DownloadURL);
    };
    return *form;
}

// Starts a run when none is running; otherwise the caller hears, without a wait, that one is.
void DownloadUnit::Run(DownloadRun::Plan plan, bool mayForce) {
    if (Running) {
        platform::Ui().ShowNotice(DownloadAlreadyRunning, "hentraEn");
        if (plan.OnDone) QTimer::singleShot(0, &Context, [done = plan.OnDone] { done(false); });
        return;
    }
    if (!plan.FixedUrl.empty() || plan.Folder.empty())
        plan.Catalogue.reset();
    else if (const auto accepted = Catalogues.find(plan.Folder); accepted != Catalogues.end())
        plan.Catalogue = accepted->second;
    // A file of a server folder is asked for in the run's snapshot, also when its URL was given.
    if (plan.FixedUrl.empty() || InServerFolder(plan.FixedUrl)) plan.Query = SnapshotForDownload();
    plan.Forced = mayForce && ForcedByCommandLine();
    if (!plan.Watcher) plan.Watcher = WindowWatcher;
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    Running = std::make_unique<DownloadRun>(DownloadClient(), std::move(plan),
                                            [this](DownloadRun& run) { Completed(run); });
    NotifyRunning(true);
    Running->Start();
}

} // namespace

void StopDownloadUnit() {
    // The next run asks the server for each folder's keys again.
    ForgetSettledKeys();
    if (!Unit) return;
    if (Unit->Running) Unit->Running->Cancel(true);
    // Dropped before the client its jobs ask through.
    Unit->Running.reset();
    Unit->Released.clear();
    Unit.reset();
}

platform::HttpClient& DownloadClient() {
    DownloadUnit& unit = TheUnit();
    if (!unit.Client) unit.Client = std::make_shared<platform::HttpClient>();
    return *unit.Client;
}

std::unique_ptr<StatusRefresh> RefreshFolder(const std::string& folder,
                                             const std::vector<std::string>& localFiles,
                                             StatusRefresh::OnAnswer onAnswer,
                                             std::function<void(const std::string&)> onNotice,
                                             StatusRefresh::OnEnd onEnd) {
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    DownloadUnit& unit = TheUnit();
    const std::string query = unit.TakeSnapshot();
    std::vector<std::string> urls;
    for (const std::string& file : localFiles)
        urls.push_back(FileURL(folder, file));
    StatusRefresh::CatalogueHooks hooks;
    hooks.FolderUrl = folder;
    hooks.Query = query;
    hooks.Notice = std::move(onNotice);
    // Until a catalogue is accepted again, downloads from this folder ask the server.
    unit.Catalogues.erase(folder);
    hooks.Accepted = [folder](const AcceptedCatalogue& catalogue) {
        if (Unit) Unit->Catalogues[folder] = catalogue;
    };
    // The first refresh of a folder waits for its catalogue, as most folders have one; after a
    // refresh that found none, the HEADs go out with the catalogue request, which still wins.
    hooks.HeadsAtOnce = LastCatalogueFound(folder) == CatalogueFound::None;
    hooks.Found = [folder](bool usable) { RecordCatalogueFound(folder, usable); };
    // Each answer in the session log, whether the catalogue or a HEAD gave it: the status, and why
    // the server could not vouch when it could not.
    auto logged = [localFiles, onAnswer = std::move(onAnswer)](std::size_t index, const StatusAnswer& answer) {
        LogProc("Status " + localFiles[index] + ": " + StatusText(answer));
        if (onAnswer) onAnswer(index, answer);
    };
    return std::make_unique<StatusRefresh>(unit.Client, localFiles, urls, std::move(logged), std::move(onEnd),
                                           std::move(hooks));
}

bool DownloadRunning() {
    return Unit && Unit->Running;
}

bool DownloadMayReplace(const std::string& file) {
    return Unit && Unit->Running && Unit->Running->MayReplace(file);
}

void WatchDownloadRunning(std::function<void(bool running)> watcher) {
    TheUnit().RunningWatcher = std::move(watcher);
}

void DownloadProgram(const std::string& file, bool terminate, bool launch, DownloadDone onDone) {
    DownloadRun::Plan plan;
    plan.Files = {file};
    plan.Folder = BaseURL;
    plan.Terminate = terminate;
    plan.Launch = launch;
    plan.OnDone = std::move(onDone);
    TheUnit().Run(std::move(plan));
}

void DownloadPrograms(const std::vector<std::string>& files, DownloadDone onDone) {
    DownloadRun::Plan plan;
    plan.Files = files;
    plan.Folder = BaseURL;
    plan.Batch = true;
    plan.OnDone = std::move(onDone);
    TheUnit().Run(std::move(plan));
}

void DownloadFiles(const std::vector<std::string>& files, DownloadWatcher& watcher, DownloadDone onDone) {
    DownloadRun::Plan plan;
    plan.Files = files;
    plan.Folder = BaseURL;
    plan.Batch = true;
    plan.OnDone = std::move(onDone);
    plan.Watcher = [&watcher]() -> DownloadWatcher& { return watcher; };
    TheUnit().Run(std::move(plan), false);
}

void DownloadToFile(const std::string& file, const std::string& url, DownloadDone onDone) {
    std::string address = url;
    for (std::size_t at; (at = address.find(' ')) != std::string::npos;)
        address.replace(at, 1, "%20");
    DownloadRun::Plan plan;
    plan.Files = {file};
    plan.Folder = BaseURL;
    plan.FixedUrl = address;
    plan.OnDone = std::move(onDone);
    TheUnit().Run(std::move(plan));
}

void CancelDownload(bool quietly) {
    if (Unit && Unit->Running) Unit->Running->Cancel(quietly);
}
