// A server that takes connections and never answers costs one read timeout in all, on every path
// that asks it: the window's refresh, the start-up download with and without a local copy, the
// refresh and downloads of --update, the refresh of --status, "Download all programs", the manual
// download, a row's Download button, the 32/64-bit switch and the download window's repeat. Each
// path is timed from its start to its end (well under two timeouts, and not under one: the server
// was asked), and what the user was shown is checked.
#include "app/TerminalProgress.h"
#include "app/update.h"
#include "dialogs/Application.h"
#include "dialogs/input.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/LocaleFormats.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/SilentPort.h"
#include "tests/fixtures/TempWorld.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The read timeout of these tests: long enough that the machine's load never decides a row.
constexpr std::chrono::milliseconds Timeout{1000};
// How the first request that got nothing ends, and how every later one to the server does.
const std::string FirstTimeout = "Read timed out after " + std::to_string(Timeout.count()) + " ms";
const std::string NotAnsweredEarlier = "the server did not answer earlier (" + FirstTimeout + "): ";

// The message of a download from the 64-bit folder whose first question got no answer.
std::string NotAnswered(const std::string& file) {
    return "Error downloading: " + URL64 + file + " to " + file + ": the server did not answer";
}

class SilentServerTest;

// One way the server is asked: what is there before it starts, the path from its start to its
// end, and what the user must have seen.
struct SilentPath {
    const char* Label;
    void (*Prepare)(SilentServerTest& world);
    void (*Run)(SilentServerTest& world);
    void (*Check)(SilentServerTest& world);
};

void PrintTo(const SilentPath& path, std::ostream* out) {
    *out << path.Label;
}

// A world of its own whose download server never answers, the read timeout shortened, and a
// launcher that only records.
class SilentServerTest : public testing::TestWithParam<SilentPath> {
public:
    void SetUp() override {
        platform::OverrideLocaleFormats(platform::LocaleFormats{"dd.MM.yyyy", "HH:mm:ss"});
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        URL32 = silent.Origin() + "/ftp/";
        URL64 = silent.Origin() + "/ftp/64/";
        BaseURL = URL64;
        MakerWebSite = "http://www.example.test";
        DownloadReadTimeout = static_cast<int>(Timeout.count());
        ResetApplicationTerminate();
    }
    void TearDown() override {
        StopDownloadUnit();
        form.reset();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        for (const std::string& path : placed)
            fs::remove(path);
        DownloadReadTimeout = 15000;
        BaseURL = URL64;
        platform::SetCommandLine({});
        ResetApplicationTerminate();
        platform::OverrideLocaleFormats(std::nullopt);
    }

    // A program beside the running executable, where the status column looks.
    void PlaceBesideProgram(const std::string& name) {
        const std::string path = platform::ExecutableFolder() + name;
        placed.push_back(path);
        TempWorld::WriteFile(path, "old " + name);
    }
    // A program in the working folder, where downloads land and from where they are started.
    static void PlaceHere(const std::string& name) { TempWorld::WriteFile(name, "old " + name); }

    void MakeWindow() { form.reset(CreateForm<TUpdateForm>()); }
    // The window up, its first refresh ended.
    void ShowWindow() {
        MakeWindow();
        ASSERT_TRUE(ShowAndSettle(*form));
    }
    // Until the download and the refresh after it have ended.
    void AwaitQuiet() const {
        RunUntil([this] { return !DownloadRunning() && !form->Refreshing(); });
    }
    std::string StatusOf(const std::string& file) const {
        return form->RowOf(RowNamed(file)).Status->text().toStdString();
    }

    // The refresh of --status and --update: RefreshFolder over locals, until its end.
    void RefreshAsWithoutWindow(const std::vector<std::string>& locals) {
        bool ended = false;
        refresh = RefreshFolder(
            BaseURL, locals,
            [this](std::size_t index, const StatusAnswer& answer) { answers[index] = answer; },
            [this](const std::string& notice) { notices.push_back(notice); }, [&ended] { ended = true; });
        RunUntil([&] { return ended; });
    }

    RecordingUi ui;
    TempWorld world;
    FakeLauncher launcher{world.Root};
    SilentPort silent;
    std::unique_ptr<TUpdateForm> form;
    std::vector<std::string> placed;
    // What a run without window gathered: the refresh's answers and notices, the terminal's lines.
    std::unique_ptr<StatusRefresh> refresh;
    std::map<std::size_t, StatusAnswer> answers;
    std::vector<std::string> notices;
    std::ostringstream printed;
    std::optional<bool> succeeded;
};

// The refresh found nothing: every present file unknown, the server's silence its reason, and no
// notice about the catalogue (the server said nothing of it).
void ExpectRefreshNotAnswered(SilentServerTest& w, const std::vector<std::string>& files) {
    ASSERT_EQ(w.answers.size(), files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        const StatusAnswer& answer = w.answers[index];
        EXPECT_EQ(answer.Status, StatusAnswer::Verdict::Unknown) << files[index];
        EXPECT_EQ(answer.Failure, NotAnsweredEarlier + URL64 + files[index]);
    }
    EXPECT_EQ(w.refresh->CatalogueUnanswered(), FirstTimeout + ": " + URL64 + "catalogue.txt");
    EXPECT_EQ(w.notices, std::vector<std::string>{""});
}

// clang-format off
const SilentPath Paths[] = {
    // The first refresh waits for the catalogue, then asks the present files.
    {.Label = "WindowRefresh",
     .Prepare = [](SilentServerTest& w) {
         w.PlaceBesideProgram("Vokta.exe");
         w.PlaceBesideProgram("spora.exe");
         w.MakeWindow();
     },
     .Run = [](SilentServerTest& w) { ASSERT_TRUE(ShowAndSettle(*w.form)); },
     .Check = [](SilentServerTest& w) {
         // A row the server could not vouch for reads "Updated", as a failed check always has.
         EXPECT_EQ(w.StatusOf("Vokta.exe"), "Updated");
         EXPECT_EQ(w.StatusOf("spora.exe"), "Updated");
         EXPECT_EQ(w.StatusOf("dunka.exe"), "Not downloaded");
         EXPECT_TRUE(w.ui.Messages.empty());
     }},
    // "hentraEn Vokta.exe" as another program starts it: the refresh, then the download's HEAD,
    // which the run does not send again; the local copy is started.
    {.Label = "StartupDownloadWithALocalCopy",
     .Prepare = [](SilentServerTest& w) {
         w.PlaceBesideProgram("Vokta.exe");
         SilentServerTest::PlaceHere("Vokta.exe");
         platform::SetCommandLine({"Vokta.exe"});
         w.MakeWindow();
     },
     .Run = [](SilentServerTest& w) {
         w.form->show();
         RunUntil([] { return ApplicationTerminated(); });
     },
     .Check = [](SilentServerTest& w) {
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{NotAnswered("Vokta.exe")});
         EXPECT_EQ(w.launcher.Calls(1), std::vector<std::string>{w.world.WorkDir + "|Vokta.exe"});
         EXPECT_EQ(ApplicationExitStatus(), 1);
         EXPECT_EQ(TempWorld::ReadFile("Vokta.exe"), "old Vokta.exe");
     }},
    {.Label = "StartupDownloadWithoutALocalCopy",
     .Prepare = [](SilentServerTest& w) {
         platform::SetCommandLine({"dunka.exe"});
         w.MakeWindow();
     },
     .Run = [](SilentServerTest& w) {
         w.form->show();
         RunUntil([] { return ApplicationTerminated(); });
     },
     .Check = [](SilentServerTest& w) {
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{NotAnswered("dunka.exe")});
         EXPECT_EQ(w.launcher.SettledCalls(), std::vector<std::string>{}) << "there was nothing to start";
         EXPECT_EQ(ApplicationExitStatus(), 1);
         EXPECT_FALSE(fs::exists("dunka.exe"));
     }},
    // "--update NAME...": the refresh, then the files one after the other on the terminal; the
    // first one's failure ends the run, the others are not begun.
    {.Label = "UpdateWithoutWindow",
     .Prepare = [](SilentServerTest&) { SilentServerTest::PlaceHere("Vokta.exe"); },
     .Run = [](SilentServerTest& w) {
         w.RefreshAsWithoutWindow({"Vokta.exe"});
         TerminalProgress progress(w.printed, false);
         DownloadFiles({"Vokta.exe", "dunka.exe", "spora.exe"}, progress,
                       [&w](bool succeeded) { w.succeeded = succeeded; });
         RunUntil([&w] { return w.succeeded.has_value(); });
     },
     .Check = [](SilentServerTest& w) {
         ExpectRefreshNotAnswered(w, {"Vokta.exe"});
         EXPECT_EQ(w.printed.str(), "Vokta.exe: failed: " + NotAnswered("Vokta.exe") + "\n");
         EXPECT_EQ(w.succeeded, false);
         EXPECT_TRUE(w.ui.Messages.empty());
     }},
    {.Label = "StatusWithoutWindow",
     .Prepare = [](SilentServerTest&) {
         SilentServerTest::PlaceHere("Vokta.exe");
         SilentServerTest::PlaceHere("spora.exe");
     },
     .Run = [](SilentServerTest& w) { w.RefreshAsWithoutWindow({"Vokta.exe", "spora.exe"}); },
     .Check = [](SilentServerTest& w) {
         ExpectRefreshNotAnswered(w, {"Vokta.exe", "spora.exe"});
         EXPECT_TRUE(w.ui.Messages.empty());
     }},
    // The user's actions in a window whose first refresh found the server silent: each asks it
    // once more, and then stops asking.
    {.Label = "DownloadAllPrograms",
     .Prepare = [](SilentServerTest& w) { w.ShowWindow(); },
     .Run = [](SilentServerTest& w) {
         QTest::mouseClick(w.form->Button17, Qt::LeftButton);
         w.AwaitQuiet();
     },
     .Check = [](SilentServerTest& w) {
         const std::string first(RowsInAllOrder().front()->FileName);
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{NotAnswered(first)})
             << "one message for the whole batch";
         EXPECT_EQ(w.launcher.SettledCalls(), std::vector<std::string>{});
     }},
    {.Label = "ManualDownload",
     .Prepare = [](SilentServerTest& w) {
         SilentServerTest::PlaceHere("Vokta.exe");
         w.ShowWindow();
     },
     .Run = [](SilentServerTest& w) {
         QTimer::singleShot(0, [] {
             ASSERT_NE(InputForm, nullptr);
             InputForm->Edit1->setEditText("Vokta.exe");
             QTest::mouseClick(InputForm->BitBtn1, Qt::LeftButton);
         });
         QTest::mouseClick(w.form->Button6, Qt::LeftButton);
         w.AwaitQuiet();
     },
     .Check = [](SilentServerTest& w) {
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{NotAnswered("Vokta.exe")});
         EXPECT_EQ(w.launcher.Calls(1), std::vector<std::string>{w.world.WorkDir + "|Vokta.exe"});
     }},
    // The download, then the refresh after it, which the run does not send again.
    {.Label = "RowDownloadButton",
     .Prepare = [](SilentServerTest& w) {
         w.PlaceBesideProgram("spora.exe");
         w.ShowWindow();
     },
     .Run = [](SilentServerTest& w) {
         QTest::mouseClick(w.form->RowOf(RowNamed("Vokta.exe")).Button, Qt::LeftButton);
         w.AwaitQuiet();
     },
     .Check = [](SilentServerTest& w) {
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{NotAnswered("Vokta.exe")});
         EXPECT_EQ(w.StatusOf("spora.exe"), "Updated");
         EXPECT_EQ(w.launcher.SettledCalls(), std::vector<std::string>{}) << "there was nothing to start";
     }},
    {.Label = "FolderSwitch",
     .Prepare = [](SilentServerTest& w) {
         w.PlaceBesideProgram("Vokta.exe");
         w.ShowWindow();
     },
     .Run = [](SilentServerTest& w) {
         QTest::mouseClick(w.form->i32, Qt::LeftButton);
         RunUntil([&w] { return !w.form->Refreshing(); });
     },
     .Check = [](SilentServerTest& w) {
         EXPECT_EQ(BaseURL, URL32);
         EXPECT_EQ(w.StatusOf("Vokta.exe"), "Updated");
         EXPECT_TRUE(w.ui.Messages.empty());
     }},
    // A double-click on the download window's surface fetches its file once more.
    {.Label = "DownloadWindowRepeat",
     .Prepare = [](SilentServerTest& w) {
         w.ShowWindow();
         AwaitDownloadProgram("Vokta.exe", false, false);
         w.ui.Messages.clear();
     },
     .Run = [](SilentServerTest& w) {
         HttpDownloadForm->FormDblClick(HttpDownloadForm);
         w.AwaitQuiet();
     },
     .Check = [](SilentServerTest& w) {
         const std::string told = "Error downloading: " + URL64 + "Vokta.exe: the server did not answer";
         EXPECT_EQ(w.ui.Messages, std::vector<std::string>{told});
     }},
};
// clang-format on

TEST_P(SilentServerTest, CostsOneReadTimeoutInAll) {
    const SilentPath& path = GetParam();
    path.Prepare(*this);
    ASSERT_FALSE(HasFatalFailure());
    const Clock::time_point start = Clock::now();
    path.Run(*this);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    RecordProperty("elapsed_ms", std::to_string(elapsed.count()));
    EXPECT_GE(elapsed, Timeout) << "the server was not asked";
    EXPECT_LT(elapsed, Timeout * 8 / 5) << "more than one read timeout in all";
    path.Check(*this);
}

INSTANTIATE_TEST_SUITE_P(Paths, SilentServerTest, testing::ValuesIn(Paths),
                         [](const testing::TestParamInfo<SilentPath>& info) {
                             return std::string(info.param.Label);
                         });

} // namespace
