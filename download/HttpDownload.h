#pragma once
// The download unit: where the download server is, the freshness test, the download procedure
// and the download window, which owns the program's only HTTP client.
#include "dialogs/Dialog.h"
#include "download/Verification.h"
#include "platform/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QWidget;
namespace platform {
class HttpClient;
class LockedOutputFile;
class StreamDigest;
struct HttpResponse;
} // namespace platform

// The download server ("DownloadServer": scheme://host[:port]) and the maker's web site
// ("MakerWebSite"), from section STANDARD of the settings; the build's defaults otherwise.
extern std::string DownloadServer;
extern std::string MakerWebSite;
// The 32-bit and 64-bit program folders of the server, each ending in "/".
extern std::string URL32;
extern std::string URL64;
// The folder in use; starts as URL64, changed only by the 32/64-bit choice.
extern std::string BaseURL;
// How long a request may wait for its next byte (15000 ms).
extern int DownloadReadTimeout;

// Unit start, after the settings store: reads the two settings, BaseURL becomes URL64.
void StartDownloadUnit();

// The URL of a file in a server folder (ending in "/"): the file's bare name (the text after its
// last '/') percent-encoded as one path segment. Every request made from a name goes through it.
std::string FileURL(const std::string& folder, const std::string& name);

// An http or https origin without path, query or user part ("http://host:8080"); the text without
// a trailing '/'. Empty when the text is not one.
std::string CheckedOrigin(const std::string& text);

// True only when localFile exists and the server's copy at url (a bare name is taken from
// BaseURL) is later, both instants cut to the whole minute of local time (seconds never count,
// whatever the locale's formats). Every failure gives false.
bool RemoteIsNewer(const std::string& localFile, const std::string& url);
// The same test for many files at once: one HEAD for each file that exists, all sent together;
// onResult(index, newer) runs as each answer arrives (at once for a missing file, which is not
// asked about). Returns when every file has its answer; a silent server costs one read timeout.
void RemoteIsNewerForEach(const std::vector<std::string>& localFiles, const std::vector<std::string>& urls,
                          const std::function<void(std::size_t index, bool newer)>& onResult);

// The message a download action gets while another download runs.
extern const char* const DownloadAlreadyRunning;
// True from the start of a download (its first request) to its end.
bool DownloadRunning();

// Fetches file (a local name; its bare name is taken from BaseURL) when its size differs from the
// server's (or it is missing), when "-f" is the second argument, or when the server's copy is
// newer; then launches it when there is a file to launch, and asks the program to end, as asked. A failure is shown to the user; with terminate set
// the program ends with status 1 then, else 0. A bare name that is empty, "." or ".." is refused
// before any request: the user is told, nothing is fetched or launched. The download window shows
// from the first request on; its close glyph cancels at any moment. While another download
// runs, the user is told so and nothing else happens.
void DownloadProgram(const std::string& file, bool terminate, bool launch);

// The text after the last '/' of a file name.
std::string BareName(const std::string& file);

// Fetches url into file through file + ".part"; true when the new file took the old one's place.
bool DownloadToFile(const std::string& file, const std::string& url);

class THttpDownloadForm : public TDialogForm {
    Q_OBJECT
public:
    explicit THttpDownloadForm(QWidget* parent = nullptr);
    ~THttpDownloadForm() override;

    QLabel* Image1 = nullptr;
    QWidget* Panel1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LPercent = nullptr;
    QLabel* LFileName = nullptr;
    // The program's only HTTP client; its work notices run the three handlers below.
    std::unique_ptr<platform::HttpClient> IdHTTP1;

    std::string DownloadURL;
    std::string DownloadFile;
    std::string DownloadPath;
    std::int64_t DownLoadSize = 0;
    bool DownLoadResult = false;

    // One transfer with the current fields.
    void FormDblClick(QObject* Sender);
    // Shows the window for file before the server is asked about it; closing it cancels the
    // requests of the download until Settled().
    void ShowAsking(const std::string& file);
    void Settled();
    // The user closed the window while its requests ran (since the last ShowAsking or transfer).
    bool CancelledByUser() const { return m_cancelledByUser; }
    void IdHTTP1WorkBegin(QObject* ASender, int AWorkMode, std::int64_t AWorkCountMax);
    void IdHTTP1Work(QObject* ASender, int AWorkMode, std::int64_t AWorkCount);
    void IdHTTP1WorkEnd(QObject* ASender, int AWorkMode);
    // Closes the window, then drops the connection: a running transfer fails (the user's cancel).
    void CloseImageClick(QObject* Sender) override;
    // Only restores the cursor; this window does not remember its place.
    void FormClose(QObject* Sender, TCloseAction& Action) override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    // Closing the window any other way while the body arrives (the desktop's close, Alt+F4)
    // cancels the transfer too, instead of letting it run on unseen.
    void closeEvent(QCloseEvent* e) override;

private:
    // The body into part (and into digest when the download must be checked).
    void Fetch(platform::LockedOutputFile& part, platform::StreamDigest* digest);
    static void CheckWhole(const platform::HttpResponse& get, const platform::HttpResponse& head,
                           std::int64_t received);
    SignatureVerdict Verify(const platform::LockedOutputFile& part, const platform::Digest& digest);
    // True when part took target's place.
    bool Replace(platform::LockedOutputFile& part, const std::string& target);
    void Fail(const std::string& message);
    void BuildPanel();

    std::int64_t m_progressScale = 1;
    // A close of the window cancels the download: from its first request until the body's end
    // notice or a failure.
    bool m_cancellable = false;
    bool m_cancelledByUser = false;
    // The body's end notice leaves the window up: a signature check follows.
    bool m_checkFollows = false;
    std::optional<std::int64_t> m_lastModified; // the server's instant, seconds since the epoch
};

// The download window, created on first need and kept until the program ends.
extern THttpDownloadForm* HttpDownloadForm;
// Creates the window (hidden) when it does not exist yet; returns it.
THttpDownloadForm* EnsureDownloadForm();
