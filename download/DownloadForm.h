#pragma once
// THttpDownloadForm: the download window. It watches the running download: it shows the file,
// the bar and the percentage as the body arrives, and stays up, cancellable, until the download
// has ended. Closing it any way (its close glyph, the desktop's close, Alt+F4) while it watches
// asks for a cancel. It owns no HTTP client and starts nothing itself: it is the watcher of the
// runs the window starts, and the download unit hears, through the two hooks, what the user asks
// for. A file that ends with something to tell is told in a modal message box, once the window is
// down.
//
// While it watches it has the keyboard focus, on its progress bar; Escape cancels like the close
// glyph ("Cancel download"). Its title, and the bar's accessible name, say "Downloading FILE"; the
// bar counts in percent, so a screen reader hears the same number as the percentage below it.
#include "dialogs/Dialog.h"
#include "download/DownloadWatcher.h"

#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QWidget;

class THttpDownloadForm : public TDialogForm, public DownloadWatcher {
    Q_OBJECT
public:
    explicit THttpDownloadForm(QWidget* parent = nullptr);
    ~THttpDownloadForm() override;

    QLabel* Image1 = nullptr;
    QWidget* Panel1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LPercent = nullptr;
    QLabel* LFileName = nullptr;

    std::string DownloadURL;
    std::string DownloadFile;
    std::string DownloadPath;
    std::int64_t DownLoadSize = 0;
    bool DownLoadResult = false;

    // What the user asks for: a cancel (the window closed while it watches), and the transfer
    // once more with the current fields (a double-click on the window's own surface).
    std::function<void()> CancelRequested;
    std::function<void()> RepeatRequested;

    // A download of file from url begins: the window shows, at 0%, and watches until Settle().
    void Watch(const std::string& file, const std::string& url) override;
    // The download has ended: the window hides; closing it no longer cancels anything.
    void Settle();
    bool Watching() const { return m_watching; }

    // One transfer with the current fields, when none runs.
    void FormDblClick(QObject* Sender);
    // The body's work notices: begin (expected size, -1 unknown), progress (bytes so far), end.
    void IdHTTP1WorkBegin(QObject* ASender, int AWorkMode, std::int64_t AWorkCountMax);
    void IdHTTP1Work(QObject* ASender, int AWorkMode, std::int64_t AWorkCount);
    // The body is whole: the window hides unless keepShowing (a signature check follows).
    void IdHTTP1WorkEnd(QObject* ASender, int AWorkMode, bool keepShowing = false);
    // The watcher's notices, as the work notices above; a file's end settles the window, then
    // shows what the user must read.
    std::string Destination(const std::string& file) const override { return DownloadPath + file; }
    void BodyBegins(std::int64_t expected) override { IdHTTP1WorkBegin(this, 0, expected); }
    void BodyProgress(std::int64_t count) override { IdHTTP1Work(this, 0, count); }
    void BodyEnded(bool checkFollows) override { IdHTTP1WorkEnd(this, 0, checkFollows); }
    void FileEnded(const std::string& file, DownloadJob::Result outcome, const std::string& told,
                   const std::string& why) override;
    // Only restores the cursor; this window does not remember its place.
    void FormClose(QObject* Sender, TCloseAction& Action) override;
    // The caption names the download, not the header text.
    void FormActivate(QObject* Sender) override;

protected:
    bool EscapeCancels() const override { return true; }
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildPanel();

    bool m_watching = false;
};

// The download window, created on first need and kept until the program ends.
extern THttpDownloadForm* HttpDownloadForm;
// Creates the window (hidden) when it does not exist yet; returns it.
THttpDownloadForm* EnsureDownloadForm();
