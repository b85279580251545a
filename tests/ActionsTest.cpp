// What the main window's controls do, seen from the server's request log and the launcher:
// row buttons and icons, "Download all programs", the manual download, the header picture and
// the 32/64-bit choice; and that while a download runs nothing can start another, change what it
// fetches, or make it wait on a message.
#include "app/update.h"
#include "dialogs/input.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/LocaleFormats.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/MainWindowWorld.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

using platform::DateTime;

// The main window's world, with the ways a test acts in it.
class ActionsTest : public MainWindowWorld {
protected:
    // A program beside the running executable, where the status check looks.
    void PlaceBesideProgram(std::string_view name) {
        const std::string path = platform::ExecutableFolder() + std::string(name);
        placed.push_back(path);
        TempWorld::WriteFile(path, Body(name));
        ASSERT_TRUE(platform::SetModifiedTime(path, ServerTime));
    }
    // A current copy in the working folder, where downloads land.
    static void PlaceCurrent(std::string_view name) {
        TempWorld::WriteFile(std::string(name), Body(name));
        ASSERT_TRUE(platform::SetModifiedTime(std::string(name), ServerTime));
    }
    // Answers the next input dialog: types the text and presses OK, or closes it (nullopt).
    void AnswerNextInput(std::optional<std::string> text) {
        QTimer::singleShot(0, [text] {
            ASSERT_NE(InputForm, nullptr);
            if (!text) {
                QTest::mouseClick(InputForm->CloseImage, Qt::LeftButton);
                return;
            }
            InputForm->Edit1->setEditText(QString::fromStdString(*text));
            QTest::mouseClick(InputForm->BitBtn1, Qt::LeftButton);
        });
    }
    // Until the download and the refresh after it have ended.
    void Settle() const {
        RunUntil([this] { return !DownloadRunning() && !form->Refreshing(); });
    }
    // Runs action once, at the download window's first progress notice of file (of any file
    // when empty).
    void AtFirstProgress(std::function<void()> action, const std::string& file = {}) {
        THttpDownloadForm* window = EnsureDownloadForm();
        auto once = std::make_shared<bool>(false);
        QObject::connect(window->ProgressBar1, &QProgressBar::valueChanged, form.get(),
                         [once, window, file, action = std::move(action)](int value) {
                             if (value == 0 || *once || (!file.empty() && window->DownloadFile != file))
                                 return;
                             *once = true;
                             action();
                         });
    }
    // The program files the server was asked for with GET, in order (not the folder's catalogue).
    std::vector<std::string> Gets() const { return ProgramGets(server.Requests()); }
    std::vector<std::string> Heads(const std::string& folder) const {
        std::vector<std::string> heads;
        for (const CatalogueRow* row : RowsInCheckOrder())
            for (const std::string& placedPath : placed)
                if (fs::path(placedPath).filename() == row->FileName)
                    heads.push_back("HEAD " + folder + std::string(row->FileName));
        return heads;
    }
};

TEST_F(ActionsTest, ARowButtonFetchesStartsItsProgramAndRefreshesTheWholeColumn) {
    PlaceBesideProgram("Vokta.exe");
    PlaceBesideProgram("spora.exe");
    for (const auto& row : form->Rows())
        row.Status->setText("?");

    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);
    Settle();

    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), Body("dunka.exe"));
    // One HEAD decides and dates the file, the body, then one HEAD per present file (the window's
    // first refresh found that the folder has no catalogue).
    const std::vector<std::string> transfer{"HEAD /ftp/64/dunka.exe", "GET /ftp/64/dunka.exe"};
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), transfer.size());
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 2), transfer);
    EXPECT_EQ(Sorted(std::vector<std::string>(requests.begin() + 2, requests.end())),
              Sorted(RefreshKnownWithoutCatalogue("/ftp/64/", Heads("/ftp/64/"))));
    for (const auto& row : form->Rows())
        EXPECT_NE(row.Status->text(), "?") << row.Row->FileName;
    EXPECT_EQ(form->RowOf(RowNamed("Vokta.exe")).Status->text(), "Updated");
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|dunka.exe"});
    EXPECT_TRUE(ui.Messages.empty());
}

// One download at a time: while a body arrives, every control that would start another download
// or change the folder is disabled, a start of the file being replaced is answered without a wait,
// and the running download completes, is started and never waits on a message.
TEST_F(ActionsTest, WhileATransferRunsNothingStartsAnotherOrWaitsOnAMessage) {
    const std::string body(64 * 1024, 'd'); // 1 KiB every 20 ms: over a second
    server.Serve("/ftp/64/dunka.exe", {body, Utc(ServerTime), ServedFile::Fault::Trickle});
    ui.ModalMessages = true; // a message would hold everything behind it until answered
    std::vector<std::string> disabled;
    bool messageUpDuring = false;
    AtFirstProgress([&] {
        form->PageControl1->setCurrentWidget(form->TabSheet5);
        for (QWidget* control : std::initializer_list<QWidget*>{form->RowOf(RowNamed("regna.exe")).Button,
                                                                form->Button17, form->Button6, form->i32})
            if (!control->isEnabled()) disabled.push_back(control->objectName().toStdString());
        QTest::mouseClick(form->RowOf(RowNamed("regna.exe")).Button, Qt::LeftButton);
        QTest::mouseClick(form->Button17, Qt::LeftButton);
        QTest::mouseClick(form->i32, Qt::LeftButton);
        QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Icon, Qt::LeftButton);
        messageUpDuring = ui.MessageUp();
    });
    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);
    Settle();

    EXPECT_EQ(disabled, (std::vector<std::string>{"Button12", "Button17", "Button6", "i32"}));
    EXPECT_FALSE(messageUpDuring);
    EXPECT_EQ(ui.Notices, std::vector<std::string>{DownloadAlreadyRunning})
        << "the icon of the file being replaced";
    EXPECT_EQ(ui.Messages, ui.Notices) << "a message that waits for an answer";
    EXPECT_EQ(BaseURL, URL64);
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), body);
    EXPECT_FALSE(fs::exists("regna.exe"));
    EXPECT_EQ(Gets(), std::vector<std::string>{"/ftp/64/dunka.exe"});
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|dunka.exe"});
    for (QWidget* control : std::initializer_list<QWidget*>{form->RowOf(RowNamed("regna.exe")).Button,
                                                            form->Button17, form->Button6, form->i32})
        EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString() << " after the download";
}

// "Download all programs" reads the folder once: a 32-bit click during the batch changes nothing
// of it, and every file comes from the 64-bit folder.
TEST_F(ActionsTest, TheFolderCannotChangeDuringABatch) {
    form->PageControl1->setCurrentWidget(form->TabSheet5);
    AtFirstProgress([&] { QTest::mouseClick(form->i32, Qt::LeftButton); });
    QTest::mouseClick(form->Button17, Qt::LeftButton);
    Settle();
    const std::vector<std::string> gets = Gets();
    EXPECT_EQ(gets.size(), Catalogue.size() - 1);
    for (const std::string& get : gets)
        EXPECT_TRUE(get.starts_with("/ftp/64/")) << get;
    EXPECT_EQ(BaseURL, URL64);
    EXPECT_TRUE(form->i64->isChecked());
}

// A cancel stops the whole batch with one message; the files already done stay done.
TEST_F(ActionsTest, ACancelStopsTheWholeBatch) {
    const std::vector<const CatalogueRow*> order = RowsInAllOrder();
    const std::string slow = std::string(order[2]->FileName);
    server.Serve("/ftp/64/" + slow,
                 {std::string(64 * 1024, 's'), Utc(ServerTime), ServedFile::Fault::Trickle});
    THttpDownloadForm* window = EnsureDownloadForm();
    AtFirstProgress([&] { QTest::mouseClick(window->CloseImage, Qt::LeftButton); }, slow);
    QTest::mouseClick(form->Button17, Qt::LeftButton);
    Settle();
    EXPECT_EQ(ui.Messages, std::vector<std::string>{DownloadCancelled});
    EXPECT_EQ(Gets(),
              (std::vector<std::string>{"/ftp/64/" + std::string(order[0]->FileName),
                                        "/ftp/64/" + std::string(order[1]->FileName), "/ftp/64/" + slow}));
    EXPECT_EQ(TempWorld::ReadFile(std::string(order[0]->FileName)), Body(order[0]->FileName));
    EXPECT_EQ(TempWorld::ReadFile(std::string(order[1]->FileName)), Body(order[1]->FileName));
    EXPECT_FALSE(fs::exists(slow));
    EXPECT_FALSE(window->isVisible());
}

// A double-click on the download window's frame while it watches a transfer touches nothing.
TEST_F(ActionsTest, ADoubleClickOnTheDownloadWindowLeavesTheTransferAlone) {
    const std::string body(64 * 1024, 'd');
    server.Serve("/ftp/64/dunka.exe", {body, Utc(ServerTime), ServedFile::Fault::Trickle});
    THttpDownloadForm* window = EnsureDownloadForm();
    AtFirstProgress([&] {
        // On the frame the base window leaves around its panel.
        QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(1, 1),
                                window->mapToGlobal(QPointF(1, 1)), Qt::LeftButton, Qt::LeftButton,
                                Qt::NoModifier);
        QApplication::sendEvent(window, &doubleClick);
    });
    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);
    Settle();
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), body);
    EXPECT_EQ(Gets(), std::vector<std::string>{"/ftp/64/dunka.exe"});
}

// Closing the main window while a batch runs cancels it, quietly: the program is ending.
TEST_F(ActionsTest, ClosingTheMainWindowCancelsTheDownload) {
    const std::vector<const CatalogueRow*> order = RowsInAllOrder();
    server.Serve("/ftp/64/" + std::string(order[0]->FileName),
                 {std::string(64 * 1024, 's'), Utc(ServerTime), ServedFile::Fault::Trickle});
    AtFirstProgress([&] { form->close(); });
    QTest::mouseClick(form->Button17, Qt::LeftButton);
    RunUntil([] { return !DownloadRunning(); });
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_EQ(Gets(), std::vector<std::string>{"/ftp/64/" + std::string(order[0]->FileName)});
    EXPECT_FALSE(fs::exists(std::string(order[0]->FileName)));
}

TEST_F(ActionsTest, EachIconStartsOnlyItsOwnProgram) {
    // Each start is a detached process, so the reports of two quick clicks may arrive in either
    // order: wait for each click's own report before the next click.
    std::size_t clicks = 0;
    for (const CatalogueRow& row : Catalogue) {
        QTest::mouseClick(form->RowOf(row).Icon, Qt::LeftButton);
        const auto calls = launcher.Calls(++clicks);
        ASSERT_EQ(calls.size(), clicks) << row.FileName;
        EXPECT_EQ(calls.back(), world.WorkDir + "|" + std::string(row.FileName));
    }
    EXPECT_EQ(launcher.SettledCalls().size(), Catalogue.size());
    EXPECT_TRUE(server.Requests().empty());
    // Starting a program that is not there is the desktop's business; the updater says nothing.
    EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(ActionsTest, DownloadAllWithEverythingCurrentOnlyAsksTheServer) {
    for (const CatalogueRow& row : Catalogue)
        PlaceCurrent(row.FileName);
    for (const auto& row : form->Rows())
        row.Status->setText("?");

    QTest::mouseClick(form->Button17, Qt::LeftButton);
    Settle();

    std::vector<std::string> expected;
    for (const CatalogueRow* row : RowsInAllOrder()) // one HEAD each: its size and date decide
        expected.push_back("HEAD /ftp/64/" + std::string(row->FileName));
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_EQ(expected.size(), 16u);
    for (const auto& row : form->Rows())
        EXPECT_EQ(row.Status->text(), "?") << row.Row->FileName;
    EXPECT_TRUE(launcher.SettledCalls().empty());
    EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(ActionsTest, DownloadAllFetchesWhatIsMissingAndNeverMarkolt) {
    QTest::mouseClick(form->Button17, Qt::LeftButton);
    Settle();
    for (const CatalogueRow& row : Catalogue) {
        const bool wanted = row.FileName != "Markolt.exe";
        EXPECT_EQ(fs::exists(std::string(row.FileName)), wanted) << row.FileName;
    }
    for (const std::string& request : server.Requests())
        EXPECT_EQ(request.find("Markolt"), std::string::npos) << request;
    EXPECT_TRUE(launcher.SettledCalls().empty());
}

TEST_F(ActionsTest, TheManualDownloadFetchesTheTypedName) {
    // Cancelled, or accepted empty: nothing happens.
    for (const std::optional<std::string>& answer :
         {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        AnswerNextInput(answer);
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        EXPECT_TRUE(server.Requests().empty());
    }
    // A folder part: fetched by its bare name, saved and started under the typed path.
    fs::create_directories("sub");
    AnswerNextInput("sub/regna.exe");
    // Sent directly: QTest's double-click depends on the time since earlier tests' clicks.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5),
                            form->Label16->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, Qt::LeftButton,
                            Qt::NoModifier);
    QApplication::sendEvent(form->Label16, &doubleClick);
    Settle();
    EXPECT_EQ(server.Requests(),
              (std::vector<std::string>{"HEAD /ftp/64/regna.exe", "GET /ftp/64/regna.exe"}));
    EXPECT_EQ(TempWorld::ReadFile("sub/regna.exe"), Body("regna.exe"));
    EXPECT_FALSE(fs::exists("regna.exe"));
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|sub/regna.exe"});
    // The accepted name is offered the next time.
    EXPECT_EQ(ReadSettingString("LastInputStr"), "sub/regna.exe");
}

TEST_F(ActionsTest, TheHeaderPictureOpensTheMakersUpdatePage) {
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    EXPECT_EQ(launcher.Calls(1),
              std::vector<std::string>{world.WorkDir +
                                       "|http://www.example.test/index.php?valgtside=oppdater.php"});
}

TEST_F(ActionsTest, ChoosingAFolderSwitchesAndRefreshes) {
    PlaceBesideProgram("Ledv11.exe");
    PlaceBesideProgram("Linor.exe");
    form->PageControl1->setCurrentWidget(form->TabSheet5);
    EXPECT_TRUE(form->i64->isChecked());

    QTest::mouseClick(form->i32, Qt::LeftButton);
    Settle();
    EXPECT_EQ(BaseURL, URL32);
    EXPECT_EQ(Sorted(server.Requests()), Sorted(RefreshWithoutCatalogue("/ftp/", Heads("/ftp/"))));
    server.ClearRequests();
    QTest::mouseClick(form->i64, Qt::LeftButton);
    Settle();
    EXPECT_EQ(BaseURL, URL64);
    // The 64-bit folder was refreshed when the window opened.
    EXPECT_EQ(Sorted(server.Requests()), Sorted(RefreshKnownWithoutCatalogue("/ftp/64/", Heads("/ftp/64/"))));
    // Clicking the button already chosen changes nothing.
    server.ClearRequests();
    QTest::mouseClick(form->i64, Qt::LeftButton);
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
