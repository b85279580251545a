#include "app/Headless.h"

#include "app/Catalogue.h"
#include "app/DesktopNotice.h"
#include "app/NoticeRecord.h"
#include "app/NoticeSchedule.h"
#include "app/ProgramsFolder.h"
#include "app/StatusReport.h"
#include "app/TerminalProgress.h"
#include "app/Units.h"
#include "app/UpdateNotice.h"
#include "download/HttpDownload.h"
#include "platform/DateTime.h"
#include "platform/EndRequest.h"
#include "platform/Environment.h"
#include "platform/UiServices.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Messages on standard error; no screen, and so nothing known of where windows would fit.
class TerminalUi final : public platform::UiServices {
public:
    void ShowMessage(const std::string& text, const std::string& caption) override {
        std::cerr << caption << ": " << text << std::endl;
    }
    void SetCursor(platform::CursorShape shape) override { m_cursor = shape; }
    platform::CursorShape Cursor() const override { return m_cursor; }
    platform::KeyState Keys() const override { return {}; }
    std::vector<platform::Rect> Monitors() const override { return {}; }
    platform::Rect PrimaryWorkArea() const override { return {}; }
    bool CanPlaceWindows() const override { return false; }
    bool HasScreen() const override { return false; }

private:
    platform::CursorShape m_cursor = platform::CursorShape::Default;
};

void Say(const std::string& text) {
    std::cerr << "hentraEn: " << text << std::endl;
}

// A folder's notice may have a line for its key list and one for its catalogue: each is said.
void SayNotice(const std::string& notice) {
    for (std::size_t begin = 0; begin < notice.size();) {
        const std::size_t end = std::min(notice.find('\n', begin), notice.size());
        Say(notice.substr(begin, end - begin));
        begin = end + 1;
    }
}

// The whole output in one write where the system allows: a script never reads half a table.
bool WriteOutput(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t now = write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (now < 0 && errno == EINTR) continue;
        if (now <= 0) return false;
        written += static_cast<std::size_t>(now);
    }
    return true;
}

ProgramStatus Shown(StatusAnswer::Verdict verdict) {
    switch (verdict) {
    case StatusAnswer::Verdict::NewVersion:
        return ProgramStatus::NewVersion;
    case StatusAnswer::Verdict::Updated:
        return ProgramStatus::Updated;
    case StatusAnswer::Verdict::Unknown:
        break;
    }
    return ProgramStatus::Unknown;
}

// The window's refresh for every catalogue program, collected into a report: the same folder, the
// same questions in the same order, missing programs not asked.
class StatusCheck {
public:
    // onEnd runs once every program has its status, from the event loop.
    explicit StatusCheck(std::function<void(const StatusCheck& check)> onEnd);
    const StatusReport& Report() const { return m_report; }
    // What the user should know about the server's catalogue; empty when all is well.
    const std::string& Notice() const { return m_notice; }

private:
    void Answered(std::size_t row, const StatusAnswer& answer);
    void Ended();

    std::function<void(const StatusCheck&)> m_onEnd;
    StatusReport m_report;
    std::vector<std::size_t> m_asked; // the row of each file asked, in the order asked
    std::string m_notice;
    std::unique_ptr<StatusRefresh> m_refresh;
};

StatusCheck::StatusCheck(std::function<void(const StatusCheck&)> onEnd) : m_onEnd(std::move(onEnd)) {
    m_report.Server = DownloadServer;
    m_report.Folder = platform::DecodedPathBelowOrigin(BaseURL);
    for (const CatalogueRow& row : Catalogue) {
        ProgramStatusRow shown;
        shown.File = row.FileName;
        shown.Caption = row.Caption;
        m_report.Programs.push_back(std::move(shown));
    }
    const std::string folder = platform::ProgramsFolder();
    std::vector<std::string> locals;
    for (const CatalogueRow* row : RowsInCheckOrder()) {
        const auto index = static_cast<std::size_t>(row - Catalogue.data());
        const std::string local = folder + std::string(row->FileName);
        ProgramStatusRow& shown = m_report.Programs[index];
        shown.Local = LocalCopy(local, local);
        if (!shown.Local) {
            shown.Status = ProgramStatus::NotDownloaded;
            continue;
        }
        m_asked.push_back(index);
        locals.push_back(local);
    }
    m_refresh = RefreshFolder(
        BaseURL, locals,
        [this](std::size_t index, const StatusAnswer& answer) { Answered(m_asked[index], answer); },
        [this](const std::string& notice) { m_notice = notice; }, [this] { Ended(); });
}

void StatusCheck::Answered(std::size_t row, const StatusAnswer& answer) {
    ProgramStatusRow& shown = m_report.Programs[row];
    shown.Status = Shown(answer.Status);
    if (answer.Server.Size || answer.Server.Modified) shown.Server = answer.Server;
    shown.Failure = answer.Failure;
}

void StatusCheck::Ended() {
    m_report.Catalogue = m_refresh->CatalogueUsed();
    m_report.CatalogueUnanswered = m_refresh->CatalogueUnanswered();
    if (m_onEnd) m_onEnd(*this);
}

// Ends the run at a SIGINT or SIGTERM with status 1, after whatever the run still has to do.
class Interruption {
public:
    explicit Interruption(std::function<void()> stop) {
        platform::OnEndRequest([this, stop = std::move(stop)] {
            if (m_asked) return;
            m_asked = true;
            Say("interrupted");
            stop();
        });
    }
    ~Interruption() { platform::OnEndRequest(nullptr); }
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;
    bool Asked() const { return m_asked; }

private:
    bool m_asked = false;
};

// What the daily check's notice would tell, from the record of what earlier notices told.
struct NoticeToTell {
    ToldVersions Record;
    NoticePlan Plan;
};

NoticeToTell PlanNewVersionsNotice(const StatusReport& report) {
    std::vector<std::string> files;
    for (const ProgramStatusRow& row : report.Programs)
        files.push_back(row.File);
    ToldVersions record = ReadToldVersions(BaseURL, files);
    NoticePlan plan = PlanNotice(record, BaseURL, report, platform::UnixNow());
    return {std::move(record), std::move(plan)};
}

// What left the record leaves it whether or not a notice follows; what the notice names is
// recorded the moment the service has it, since the check may be ended while the notice waits.
void TellNewVersions(const NoticeToTell& notice) {
    SaveToldVersions(notice.Record, notice.Plan.Unshown);
    if (!notice.Plan.Quiet.empty()) LogProc(notice.Plan.Quiet);
    if (notice.Plan.Captions.empty()) return;
    NoticeOptions options;
    options.OnPosted = [&notice] { SaveToldVersions(notice.Plan.Unshown, notice.Plan.Shown); };
    ShowNewVersionsNotice(notice.Plan.Captions, std::cerr, options);
}

int RunStatus(bool json, bool notify) {
    const Interruption interruption([] { QCoreApplication::exit(1); });
    std::optional<NoticeToTell> toNotify;
    const StatusCheck check([json, notify, &toNotify](const StatusCheck& ended) {
        const StatusReport& report = ended.Report();
        SayNotice(ended.Notice());
        const bool written = WriteOutput(json ? StatusJson(report) : StatusLines(report));
        if (!written) Say("the statuses could not be written to standard output");
        const std::string notAsked = ServerNotAsked(report);
        if (!notAsked.empty()) Say("the server could not be asked: " + notAsked);
        // A server that could not be asked is no news for the desktop; the session log keeps it.
        if (notify && !notAsked.empty())
            LogProc("No desktop notice: the server could not be asked: " + notAsked);
        if (notify && notAsked.empty()) toNotify = PlanNewVersionsNotice(report);
        QCoreApplication::exit(written ? StatusExitStatus(report) : StatusNotAsked);
    });
    const int status = QCoreApplication::exec();
    // The notice waits for the user in a loop of its own; its failure (no bus, no notification
    // service) is told on standard error and leaves the statuses' exit status as it is.
    if (toNotify && !interruption.Asked()) TellNewVersions(*toNotify);
    return status;
}

// What --update fetches when no NAME is given: every present program with a new version.
std::vector<std::string> FilesWithNewVersions(const StatusReport& report) {
    std::vector<std::string> files;
    for (const ProgramStatusRow& row : report.Programs)
        if (row.Status == ProgramStatus::NewVersion) files.push_back(row.File);
    return files;
}

// A present program the server could not vouch for is not fetched on a guess; the user hears of it.
void NameSkipped(const StatusReport& report) {
    for (const ProgramStatusRow& row : report.Programs)
        if (row.Status == ProgramStatus::Unknown)
            std::cerr << row.File << ": skipped: the server could not vouch for it"
                      << (row.Failure.empty() ? "" : " (" + row.Failure + ")") << std::endl;
}

// The notice of what an unattended update did; nothing after an interruption, whose signal asks
// the run to end rather than wait for the user.
void TellUpdated(const UpdateOutcomes& outcomes, const std::string& notAsked, bool interrupted) {
    if (!notAsked.empty()) {
        LogProc("No desktop notice: the server could not be asked: " + notAsked);
        return;
    }
    if (interrupted) return;
    if (const std::optional<NoticeText> text = UpdateNoticeText(outcomes.Outcomes()))
        ShowNotice(text->Summary, text->Body, std::cerr);
}

int RunUpdate(const std::vector<std::string>& names, bool notify) {
    TerminalProgress progress(std::cerr, isatty(STDERR_FILENO) == 1);
    UpdateOutcomes outcomes(progress);
    std::string notAsked;
    // The file in transfer keeps its old copy; the files after it are not begun.
    const Interruption interruption([] {
        if (DownloadRunning())
            CancelDownload(true);
        else
            QCoreApplication::exit(1);
    });
    const StatusCheck check([&](const StatusCheck& ended) {
        const StatusReport& report = ended.Report();
        SayNotice(ended.Notice());
        notAsked = ServerNotAsked(report);
        std::vector<std::string> files = names;
        if (names.empty()) {
            if (!notAsked.empty()) {
                Say("the server could not be asked: " + notAsked);
                return QCoreApplication::exit(1);
            }
            NameSkipped(report);
            files = FilesWithNewVersions(report);
        }
        if (files.empty()) return QCoreApplication::exit(0);
        DownloadFiles(files, outcomes, [&interruption](bool succeeded) {
            QCoreApplication::exit(succeeded && !interruption.Asked() ? 0 : 1);
        });
    });
    const int status = QCoreApplication::exec();
    // As with --status: a notice that could not be posted is told on standard error alone.
    if (notify) TellUpdated(outcomes, notAsked, interruption.Asked());
    return status;
}

} // namespace

int RunWithoutWindow(const CommandLineRequest& request, char* programName) {
    // The command line is the program's own; Qt sees the program name alone.
    int qtArgc = 1;
    char* qtArgv[] = {programName, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    TerminalUi ui;
    platform::InstallUi(&ui);
    platform::IgnoreFileSizeLimitSignal();
    int status = 1;
    if (NetworkLibraryUsable()) {
        UnitLifetime units;
        if (!SettleProgramsFolder(ProgramsFolderUse::WithoutWindow))
            Say("cannot enter the programs folder " + platform::ProgramsFolder());
        else if (request.What == CommandLineRequest::Kind::Status)
            status = RunStatus(request.Json, request.Notify);
        else
            status = RunUpdate(request.Names, request.Notify);
    }
    platform::InstallUi(nullptr);
    return status;
}
