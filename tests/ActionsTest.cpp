// What the main window's controls do, seen from the server's request log and the launcher:
// row buttons and icons, "Download all programs", the manual download, the header picture and
// the 32/64-bit choice.
#include "app/update.h"
#include "dialogs/input.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/LocaleFormats.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

using platform::DateTime;

std::time_t Utc(const DateTime& local) { return static_cast<std::time_t>(platform::UnixFromLocal(local)); }

const DateTime ServerTime{2024, 4, 15, 13, 45, 0};

std::string Body(std::string_view name) { return "build of " + std::string(name); }

const CatalogueRow& RowNamed(std::string_view file) {
    for (const CatalogueRow& row : Catalogue)
        if (row.FileName == file) return row;
    throw std::invalid_argument(std::string(file));
}

// Every catalogue program on the server in both folders, a shown main window, and a launcher
// that only records what it was asked to open.
class ActionsTest : public testing::Test {
protected:
    void SetUp() override {
        platform::OverrideLocaleFormats(platform::LocaleFormats{"dd.MM.yyyy", "HH:mm:ss"});
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\nMODIFIED_TIME=x\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        URL32 = server.Origin() + "/ftp/";
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
        MakerWebSite = "http://www.example.test";
        for (const CatalogueRow& row : Catalogue)
            for (const char* folder : {"/ftp/", "/ftp/64/"})
                server.Serve(folder + std::string(row.FileName), {Body(row.FileName), Utc(ServerTime)});
        form.reset(CreateForm<TUpdateForm>());
        ASSERT_TRUE(ShowAndSettle(*form));
        server.ClearRequests();
    }
    void TearDown() override {
        form.reset();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        for (const std::string& path : placed)
            fs::remove(path);
        platform::OverrideLocaleFormats(std::nullopt);
    }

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
    std::vector<std::string> Heads(const std::string& folder) const {
        std::vector<std::string> heads;
        for (const CatalogueRow* row : RowsInCheckOrder())
            for (const std::string& placedPath : placed)
                if (fs::path(placedPath).filename() == row->FileName)
                    heads.push_back("HEAD " + folder + std::string(row->FileName));
        return heads;
    }

    RecordingUi ui;
    TempWorld world;
    FakeLauncher launcher{world.Root};
    TestServer server;
    std::unique_ptr<TUpdateForm> form;
    std::vector<std::string> placed;
};

TEST_F(ActionsTest, ARowButtonFetchesStartsItsProgramAndRefreshesTheWholeColumn) {
    PlaceBesideProgram("Vokta.exe");
    PlaceBesideProgram("spora.exe");
    for (const auto& row : form->Rows())
        row.Status->setText("?");

    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);

    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), Body("dunka.exe"));
    // The size check, the transfer's own HEAD for the date, the body, then one HEAD per present file.
    const std::vector<std::string> transfer{"HEAD /ftp/64/dunka.exe", "HEAD /ftp/64/dunka.exe", "GET /ftp/64/dunka.exe"};
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GE(requests.size(), transfer.size());
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 3), transfer);
    EXPECT_EQ(Sorted(std::vector<std::string>(requests.begin() + 3, requests.end())), Sorted(Heads("/ftp/64/")));
    for (const auto& row : form->Rows())
        EXPECT_NE(row.Status->text(), "?") << row.Row->FileName;
    EXPECT_EQ(form->RowOf(RowNamed("Vokta.exe")).Status->text(), "Updated");
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|dunka.exe"});
    EXPECT_TRUE(ui.Messages.empty());
}

// One download at a time: a second download action while a body arrives gets a plain answer,
// once per click; the running transfer completes, and nothing is reported as a failed download.
TEST_F(ActionsTest, ASecondDownloadActionDuringATransferGetsAPlainAnswer) {
    const std::string body(64 * 1024, 'd'); // 1 KiB every 20 ms: over a second
    server.Serve("/ftp/64/dunka.exe", {body, Utc(ServerTime), ServedFile::Fault::Trickle});
    std::vector<std::string> messagesDuring;
    bool windowUp = false;
    QTimer::singleShot(300, form.get(), [&] {
        windowUp = HttpDownloadForm != nullptr && HttpDownloadForm->isVisible();
        QTest::mouseClick(form->RowOf(RowNamed("regna.exe")).Button, Qt::LeftButton);
        QTest::mouseClick(form->Button17, Qt::LeftButton);
        messagesDuring = ui.Messages;
    });
    QTest::mouseClick(form->RowOf(RowNamed("dunka.exe")).Button, Qt::LeftButton);

    EXPECT_TRUE(windowUp) << "the click came after the transfer";
    EXPECT_EQ(messagesDuring, std::vector<std::string>(2, DownloadAlreadyRunning));
    EXPECT_EQ(ui.Messages, messagesDuring);
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), body);
    EXPECT_FALSE(fs::exists("regna.exe"));
    for (const std::string& request : server.Requests())
        EXPECT_EQ(request.find("regna"), std::string::npos) << request;
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|dunka.exe"});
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

    std::vector<std::string> expected;
    for (const CatalogueRow* row : RowsInAllOrder())
        for (int i = 0; i < 2; ++i) // one HEAD for the size, one for the date
            expected.push_back("HEAD /ftp/64/" + std::string(row->FileName));
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_EQ(expected.size(), 32u);
    for (const auto& row : form->Rows())
        EXPECT_EQ(row.Status->text(), "?") << row.Row->FileName;
    EXPECT_TRUE(launcher.SettledCalls().empty());
    EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(ActionsTest, DownloadAllFetchesWhatIsMissingAndNeverMarkolt) {
    QTest::mouseClick(form->Button17, Qt::LeftButton);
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
    for (const std::optional<std::string>& answer : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
        AnswerNextInput(answer);
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        EXPECT_TRUE(server.Requests().empty());
    }
    // A folder part: fetched by its bare name, saved and started under the typed path.
    fs::create_directories("sub");
    AnswerNextInput("sub/regna.exe");
    // Sent directly: QTest's double-click depends on the time since earlier tests' clicks.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), form->Label16->mapToGlobal(QPointF(5, 5)),
                            Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->Label16, &doubleClick);
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"HEAD /ftp/64/regna.exe", "HEAD /ftp/64/regna.exe", "GET /ftp/64/regna.exe"}));
    EXPECT_EQ(TempWorld::ReadFile("sub/regna.exe"), Body("regna.exe"));
    EXPECT_FALSE(fs::exists("regna.exe"));
    EXPECT_EQ(launcher.Calls(1), std::vector<std::string>{world.WorkDir + "|sub/regna.exe"});
    // The accepted name is offered the next time.
    EXPECT_EQ(ReadSettingString("LastInputStr"), "sub/regna.exe");
}

TEST_F(ActionsTest, TheHeaderPictureOpensTheMakersUpdatePage) {
    QTest::mouseClick(form->Image1, Qt::LeftButton);
    EXPECT_EQ(launcher.Calls(1),
              std::vector<std::string>{world.WorkDir + "|http://www.example.test/index.php?valgtside=oppdater.php"});
}

TEST_F(ActionsTest, ChoosingAFolderSwitchesAndRefreshes) {
    PlaceBesideProgram("Ledv11.exe");
    PlaceBesideProgram("Linor.exe");
    form->PageControl1->setCurrentWidget(form->TabSheet5);
    EXPECT_TRUE(form->i64->isChecked());

    QTest::mouseClick(form->i32, Qt::LeftButton);
    EXPECT_EQ(BaseURL, URL32);
    EXPECT_EQ(Sorted(server.Requests()), Sorted(Heads("/ftp/")));
    server.ClearRequests();
    QTest::mouseClick(form->i64, Qt::LeftButton);
    EXPECT_EQ(BaseURL, URL64);
    EXPECT_EQ(Sorted(server.Requests()), Sorted(Heads("/ftp/64/")));
    // Clicking the button already chosen changes nothing.
    server.ClearRequests();
    QTest::mouseClick(form->i64, Qt::LeftButton);
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
