#include "download/HttpDownload.h"

#include "dialogs/Application.h"
#include "download/Verification.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/Felles.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"

#include <stdexcept>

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

// "", "." and ".." name the server's folder or its parent, never a file to fetch or start.
bool NamesAFile(const std::string& bareName) { return bareName != "" && bareName != "." && bareName != ".."; }

void ShowDownloadError(const std::string& text) {
    platform::Ui().SetCursor(platform::CursorShape::Default);
    platform::Ui().ShowMessage("Error downloading: " + text, "hentraEn");
}

// Freshness counts whole minutes of the local clock: a copy saved a few seconds after the
// server's is the same version.
bool LaterMinute(std::int64_t remote, std::int64_t local) {
    return platform::StartOfLocalMinute(remote) > platform::StartOfLocalMinute(local);
}

bool ForcedByCommandLine() {
    const auto& arguments = platform::CommandLine();
    return arguments.size() >= 2 && arguments[1] == "-f";
}

// Whether file needs fetching: no local copy (never current, even beside an empty server file),
// another size, "-f", or a newer server copy. A server that gives no length leaves the date to
// decide.
bool FetchDue(const std::string& file, const std::string& url, platform::HttpClient& client) {
    const std::int64_t remoteSize = client.Head(url).ContentLength;
    if (!platform::FileExists(file)) return true;
    // The whole size: the 32-bit FileSizeByName would make every file of 2 GiB or more look changed.
    const std::int64_t localSize = platform::FirstMatchSize(platform::ExpandFileName(file)).value_or(-1);
    if (remoteSize >= 0 && localSize != remoteSize) return true;
    if (ForcedByCommandLine()) return true;
    return RemoteIsNewer(BareName(file), url);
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

std::string BareName(const std::string& file) {
    return file.substr(file.rfind('/') + 1);
}

std::string FileURL(const std::string& folder, const std::string& name) {
    return folder + platform::UrlPathSegment(BareName(name));
}

std::string CheckedOrigin(const std::string& text) {
    return platform::HttpOrigin(text);
}

const char* const DownloadAlreadyRunning = "A download is already running";

namespace {

bool DownloadBusy = false;

// Marks a download running for the life of one DownloadProgram.
class RunningDownload {
public:
    RunningDownload() { DownloadBusy = true; }
    ~RunningDownload() { DownloadBusy = false; }
    RunningDownload(const RunningDownload&) = delete;
    RunningDownload& operator=(const RunningDownload&) = delete;
};

std::string AddressOf(const std::string& url) {
    return url.find("://") == std::string::npos ? FileURL(BaseURL, url) : url;
}

// Every failure of the check reads as "not newer": the row shows "Updated".
bool NewerOnServer(const platform::HttpOutcome& outcome, std::int64_t localTime) {
    const auto& remote = outcome.Response.LastModified;
    return !outcome.Error && remote && LaterMinute(*remote, localTime);
}

} // namespace

bool DownloadRunning() {
    return DownloadBusy;
}

bool RemoteIsNewer(const std::string& localFile, const std::string& url) {
    THttpDownloadForm* form = EnsureDownloadForm();
    const auto localTime = platform::ModifiedInstant(platform::ExpandFileName(localFile));
    if (!localTime) return false;
    form->IdHTTP1->SetReadTimeout(DownloadReadTimeout);
    try {
        return NewerOnServer({form->IdHTTP1->Head(AddressOf(url)), std::nullopt}, *localTime);
    } catch (const std::exception&) {
        return false;
    }
}

void RemoteIsNewerForEach(const std::vector<std::string>& localFiles, const std::vector<std::string>& urls,
                          const std::function<void(std::size_t index, bool newer)>& onResult) {
    THttpDownloadForm* form = EnsureDownloadForm();
    std::vector<std::string> asked;
    std::vector<std::size_t> askedIndex;
    std::vector<std::int64_t> localTimes;
    for (std::size_t index = 0; index < localFiles.size() && index < urls.size(); ++index) {
        const auto localTime = platform::ModifiedInstant(platform::ExpandFileName(localFiles[index]));
        if (!localTime) {
            onResult(index, false);
            continue;
        }
        asked.push_back(AddressOf(urls[index]));
        askedIndex.push_back(index);
        localTimes.push_back(*localTime);
    }
    if (asked.empty()) return;
    form->IdHTTP1->SetReadTimeout(DownloadReadTimeout);
    form->IdHTTP1->HeadEach(asked, [&](std::size_t at, const platform::HttpOutcome& outcome) {
        onResult(askedIndex[at], NewerOnServer(outcome, localTimes[at]));
    });
}

void DownloadProgram(const std::string& file, bool terminate, bool launch) {
    if (DownloadRunning()) {
        // One transfer at a time: the answer is plain, and this is no failed download.
        platform::Ui().ShowMessage(DownloadAlreadyRunning, "hentraEn");
        return;
    }
    const RunningDownload running;
    const std::string url = FileURL(BaseURL, file);
    if (!NamesAFile(BareName(file))) {
        // Nothing is asked for and nothing started: the "file" would be a folder.
        ShowDownloadError(url);
        if (terminate) ApplicationTerminate(1);
        return;
    }
    THttpDownloadForm* form = EnsureDownloadForm();
    bool succeeded = true;
    // The window is up while the server is asked, so the user sees what happens and can cancel.
    form->ShowAsking(file);
    bool due = false;
    try {
        form->IdHTTP1->SetReadTimeout(DownloadReadTimeout);
        due = FetchDue(file, url, *form->IdHTTP1);
        // A cancel during the date check reads there as "not newer"; it is still a cancel.
        if (form->CancelledByUser()) throw std::runtime_error("cancelled");
        form->Settled();
    } catch (const std::exception&) {
        // The server check failed or was cancelled; the transfer reports its own failures.
        form->Settled();
        form->close();
        ShowDownloadError(url + " to " + file);
        succeeded = false;
    }
    if (succeeded) {
        if (due)
            succeeded = DownloadToFile(file, url);
        else
            form->close();
    }
    // After a failure with no old copy there is nothing to start.
    if (launch && platform::FileExists(file)) ShellOpen(file, "", "");
    if (terminate) ApplicationTerminate(succeeded ? 0 : 1);
}

bool DownloadToFile(const std::string& file, const std::string& url) {
    const bool created = HttpDownloadForm == nullptr;
    THttpDownloadForm* form = EnsureDownloadForm();
    form->DownloadFile = file;
    form->IdHTTP1->SetReadTimeout(DownloadReadTimeout);
    std::string address = url;
    for (std::size_t at; (at = address.find(' ')) != std::string::npos;)
        address.replace(at, 1, "%20");
    form->DownloadURL = address;
    form->FormDblClick(form);
    const bool result = form->DownLoadResult;
    if (created) {
        HttpDownloadForm = nullptr;
        delete form;
    }
    return result;
}
