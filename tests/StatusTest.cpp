// The freshness test and the status column, against a real server on loopback.
#include "app/update.h"
#include "download/DownloadForm.h"
#include "download/Freshness.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/LocaleFormats.h"
#include "runtime/textfil.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/SilentPort.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QLabel>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

namespace {

using platform::DateTime;

std::time_t Utc(const DateTime& local) {
    return static_cast<std::time_t>(platform::UnixFromLocal(local));
}

// A server and a download folder on it, the day.month.year 24-hour formats, and a clean world.
class ServerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::OverrideLocaleFormats(platform::LocaleFormats{"dd.MM.yyyy", "HH:mm:ss"});
        URL32 = server.Origin() + "/ftp/";
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
    }
    void TearDown() override {
        StopDownloadUnit();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        platform::OverrideLocaleFormats(std::nullopt);
    }

    static void LocalFile(const std::string& path, const std::string& body, const DateTime& modified) {
        TempWorld::WriteFile(path, body);
        ASSERT_TRUE(platform::SetModifiedTime(path, modified));
    }

    RecordingUi ui;
    TempWorld world;
    TestServer server;
};

const DateTime LocalTime{2024, 4, 15, 13, 45, 10};

TEST_F(ServerTest, RemoteIsNewerComparesWholeMinutesInEveryLocale) {
    using Fault = ServedFile::Fault;
    // The locale's texts play no part: a 12-hour clock, a literal before the hour (Norwegian
    // "kl. 13.45") and characters of more than one byte must all give the same answers.
    const platform::LocaleFormats formats[] = {
        {"dd.MM.yyyy", "HH:mm:ss"},
        {"M/d/yyyy", "h:mm:ss AP"},
        {"dd.MM.yyyy", "'kl. 'HH.mm"},
        {"yyyy年M月d日", "H時mm分ss秒"},
    };
    const struct {
        const char* name;
        bool localExists;
        DateTime local;
        std::optional<DateTime> remote;
        Fault fault;
        bool newer;
        std::size_t requests;
        bool otherSize = false; // the local copy is not the server's size
    } cases[] = {
        {"missing local file", false, LocalTime, DateTime{2024, 4, 16}, Fault::None, false, 0},
        {"same minute, later seconds", true, LocalTime, DateTime{2024, 4, 15, 13, 45, 59}, Fault::None, false,
         1},
        {"one minute newer", true, LocalTime, DateTime{2024, 4, 15, 13, 46, 0}, Fault::None, true, 1},
        {"local newer", true, LocalTime, DateTime{2024, 4, 14, 9, 0, 0}, Fault::None, false, 1},
        {"equal", true, LocalTime, LocalTime, Fault::None, false, 1},
        // The download fetches a copy of another size whatever its date: the row says so too.
        {"equal, another size", true, LocalTime, LocalTime, Fault::None, true, 1, true},
        {"local newer, another size", true, LocalTime, DateTime{2024, 4, 14}, Fault::None, true, 1, true},
        {"404", true, LocalTime, DateTime{2025, 1, 1}, Fault::NotFound, false, 1},
        {"no Last-Modified", true, LocalTime, std::nullopt, Fault::None, false, 1},
        {"unreadable Last-Modified", true, LocalTime, std::nullopt, Fault::BadDate, false, 1},
        // Exactly midnight writes no time; the other side's seconds are cut away.
        {"midnight vs 30 s later", true, DateTime{2024, 4, 15}, DateTime{2024, 4, 15, 0, 0, 30}, Fault::None,
         false, 1},
        {"midnight vs a minute later", true, DateTime{2024, 4, 15}, DateTime{2024, 4, 15, 0, 1, 0},
         Fault::None, true, 1},
        // A 12-hour text cut before AM/PM would read 00:05 as 12:05 noon.
        {"00:05 vs 12:05 the same day", true, DateTime{2024, 4, 15, 0, 5}, DateTime{2024, 4, 15, 12, 5},
         Fault::None, true, 1},
        {"12:05 vs 00:05 the same day", true, DateTime{2024, 4, 15, 12, 5}, DateTime{2024, 4, 15, 0, 5, 30},
         Fault::None, false, 1},
    };
    for (const platform::LocaleFormats& format : formats) {
        SCOPED_TRACE(format.ShortDate + " " + format.LongTime);
        platform::OverrideLocaleFormats(format);
        for (const auto& c : cases) {
            fs::remove("a.exe");
            if (c.localExists) LocalFile("a.exe", c.otherSize ? "local copy" : "remote", c.local);
            ServedFile served{"remote", std::nullopt, c.fault};
            if (c.remote) served.LastModified = Utc(*c.remote);
            server.Serve("/ftp/64/a.exe", served);
            server.ClearRequests();
            EXPECT_EQ(AwaitRemoteIsNewer("a.exe", "a.exe"), c.newer) << c.name;
            EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
            if (c.requests > 0) {
                EXPECT_EQ(server.Requests().front(), "HEAD /ftp/64/a.exe") << c.name;
            }
        }
    }
    EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(ServerTest, RemoteIsNewerWithoutServerIsFalse) {
    LocalFile("a.exe", "local", LocalTime);
    std::string closed;
    {
        TestServer gone;
        closed = gone.Origin();
    }
    EXPECT_FALSE(AwaitRemoteIsNewer("a.exe", closed + "/ftp/64/a.exe"));
}

// What a status refresh learns of one file from the server's HEAD: the verdict, the server's size
// and time, and Unknown where the server did not vouch: a failed request (with its reason), or an
// answer with neither size nor time.
TEST_F(ServerTest, AskServerCopyTellsWhatTheServerSaidAndWhetherItVouched) {
    using Fault = ServedFile::Fault;
    using Verdict = StatusAnswer::Verdict;
    const std::int64_t now = Utc(LocalTime), later = Utc(DateTime{2024, 4, 15, 14, 0, 0});
    const std::optional<std::int64_t> none;
    LocalFile("a.exe", "remote", LocalTime);
    std::string closed;
    {
        TestServer gone;
        closed = gone.Origin() + "/ftp/64/a.exe";
    }
    const struct {
        const char* name;
        ServedFile served;
        Verdict verdict;
        std::optional<std::int64_t> size, modified;
        std::string failure; // a piece of the reason; empty: the server answered
        std::string url = {};
    } cases[] = {
        {"a later time", {"remote", later}, Verdict::NewVersion, 6, later, ""},
        {"the same time", {"remote", now}, Verdict::Updated, 6, now, ""},
        {"another size, no time", {"longer remote", none}, Verdict::NewVersion, 13, none, ""},
        {"the same size, no time", {"remote", none}, Verdict::Updated, 6, none, ""},
        {"neither size nor time", {"remote", none, Fault::Chunked}, Verdict::Unknown, none, none, ""},
        {"404", {"remote", later, Fault::NotFound}, Verdict::Unknown, none, none, "404"},
        {"no server", {"remote", later}, Verdict::Unknown, none, none, "127.0.0.1", closed},
    };
    DownloadClient().SetReadTimeout(DownloadReadTimeout);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Serve("/ftp/64/a.exe", c.served);
        std::optional<StatusAnswer> answer;
        AskServerCopy(DownloadClient(), "a.exe", c.url.empty() ? URL64 + "a.exe" : c.url,
                      [&](const StatusAnswer& given) { answer = given; });
        RunUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer->Status, c.verdict);
        EXPECT_EQ(answer->Server.Size, c.size);
        EXPECT_EQ(answer->Server.Modified, c.modified);
        if (c.failure.empty())
            EXPECT_EQ(answer->Failure, "");
        else
            EXPECT_NE(answer->Failure.find(c.failure), std::string::npos) << answer->Failure;
    }
}

// Whether the refresh reached the server at all is told apart from a server without a catalogue.
TEST_F(ServerTest, ARefreshTellsAServerWithoutCatalogueFromOneThatDoesNotAnswer) {
    LocalFile("a.exe", "remote", LocalTime);
    server.Serve("/ftp/64/a.exe", {"remote", Utc(LocalTime)});
    std::string closed;
    {
        TestServer gone;
        closed = gone.Origin() + "/ftp/64/";
    }
    for (const std::string& folder : {URL64, closed}) {
        SCOPED_TRACE(folder);
        std::optional<StatusAnswer> answer;
        bool ended = false;
        const auto refresh = RefreshFolder(
            folder, {"a.exe"}, [&](std::size_t, const StatusAnswer& given) { answer = given; },
            [](const std::string&) {}, [&] { ended = true; });
        RunUntil([&] { return ended; });
        ASSERT_TRUE(answer.has_value());
        EXPECT_FALSE(refresh->CatalogueUsed());
        if (folder == URL64) {
            EXPECT_EQ(refresh->CatalogueUnanswered(), "");
            EXPECT_EQ(answer->Status, StatusAnswer::Verdict::Updated);
        } else {
            EXPECT_NE(refresh->CatalogueUnanswered().find(closed + "catalogue.txt"), std::string::npos)
                << refresh->CatalogueUnanswered();
            EXPECT_EQ(answer->Status, StatusAnswer::Verdict::Unknown);
            EXPECT_NE(answer->Failure, "");
        }
    }
    EXPECT_TRUE(ui.Messages.empty());
}

// The one rule the status column and the download decide by, whether the server's facts come from
// a HEAD or from the catalogue: a fact nobody gave decides nothing.
TEST(FreshnessRule, AServerCopyIsNewerByItsSizeOrALaterMinute) {
    const std::int64_t t = 1713188700; // a whole minute
    const std::optional<CopyFacts> none;
    const struct {
        const char* name;
        std::optional<CopyFacts> local;
        CopyFacts server;
        bool newer;
    } cases[] = {
        {"nothing here", none, {100, t}, true},
        {"nothing here, the server says nothing", none, {}, true},
        {"same size, same time", CopyFacts{100, t}, {100, t}, false},
        {"same size, later seconds of the same minute", CopyFacts{100, t}, {100, t + 59}, false},
        {"same size, a minute later", CopyFacts{100, t}, {100, t + 60}, true},
        {"another size, older", CopyFacts{100, t}, {101, t - 3600}, true},
        {"another size, no date", CopyFacts{100, t}, {101, std::nullopt}, true},
        {"no size, a minute later", CopyFacts{100, t}, {std::nullopt, t + 60}, true},
        {"no size, no date", CopyFacts{100, t}, {}, false},
        {"a local copy without a readable time, same size",
         CopyFacts{100, std::nullopt},
         {100, t + 600},
         false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerCopyNewer(c.local, c.server), c.newer) << c.name;
}

// The catalogue files stand next to the test program, where the status check looks; they are
// removed again at the end.
class StatusColumnTest : public ServerTest {
protected:
    void TearDown() override {
        for (const std::string& path : placed)
            fs::remove(path);
        ServerTest::TearDown();
    }
    void PlaceBesideProgram(const std::string& name, const DateTime& modified) {
        const std::string path = platform::ExecutableFolder() + name;
        placed.push_back(path);
        LocalFile(path, "old", modified);
    }
    std::vector<std::string> placed;
};

// Starts a refresh and waits until every row has its answer.
void Refresh(TUpdateForm& form) {
    form.UpdateStatus(&form);
    RunUntil([&] { return !form.Refreshing(); });
}

TEST_F(StatusColumnTest, EveryRowShowsItsStateAndOnlyPresentFilesAreAsked) {
    for (const CatalogueRow& row : Catalogue)
        server.Serve("/ftp/64/" + std::string(row.FileName), {"new", Utc(DateTime{2024, 4, 15, 14, 0, 0})});
    PlaceBesideProgram("Ledv11.exe", DateTime{2024, 4, 15, 12, 0, 0}); // older: a new version
    PlaceBesideProgram("Vokta.exe", DateTime{2024, 4, 15, 14, 0, 30}); // current
    PlaceBesideProgram("spora.exe", DateTime{2024, 4, 15, 12, 0, 0});  // older

    LogToFileFlag = true;
    std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
    server.ClearRequests();
    Refresh(*form);

    for (const CatalogueRow& row : Catalogue) {
        const QLabel& status = *form->RowOf(row).Status;
        QString text = "Not downloaded";
        QColor color(0, 0, 255);
        if (row.FileName == "Vokta.exe") text = "Updated", color = QColor(0, 100, 0);
        if (row.FileName == "Ledv11.exe" || row.FileName == "spora.exe")
            text = "New version!", color = QColor(128, 0, 0);
        EXPECT_EQ(status.text(), text) << row.FileName;
        EXPECT_EQ(status.palette().color(QPalette::WindowText), color) << row.FileName;
        // The session log tells support what each present file's row showed, and where it was looked for.
        const std::string prefix =
            "Status " + platform::ExecutableFolder() + std::string(row.FileName) + ": ";
        std::vector<std::string> logged;
        for (const std::string& line : SessionLog ? *SessionLog : std::vector<std::string>{})
            if (const auto at = line.find(prefix); at != std::string::npos)
                logged.push_back(line.substr(at + prefix.size()));
        const std::vector<std::string> expectedLog = text == "Not downloaded"
                                                         ? std::vector<std::string>{}
                                                         : std::vector<std::string>{text.toStdString()};
        EXPECT_EQ(logged, expectedLog) << row.FileName;
    }
    // One HEAD per present file.
    const std::vector<std::string> expected{"HEAD /ftp/64/Ledv11.exe", "HEAD /ftp/64/Vokta.exe",
                                            "HEAD /ftp/64/spora.exe"};
    EXPECT_EQ(Sorted(server.Requests()), Sorted(RefreshWithoutCatalogue("/ftp/64/", expected)));
}

// Every present file is asked, all at once: files the server holds back are being answered at the
// same moment and fail together after one read timeout, the others show their answers, and a
// server that takes connections but never answers reads as "Updated" everywhere.
TEST_F(StatusColumnTest, StalledFilesCostOneTimeoutInAllAndEveryFileIsAsked) {
    const DateTime older{2024, 4, 15, 12, 0, 0};
    const std::time_t serverTime = Utc(DateTime{2024, 4, 15, 14, 0, 0});
    const std::vector<std::string> stalled{"spora.exe", "Sikra.exe", "pingra.exe"};
    for (const CatalogueRow& row : Catalogue) {
        ServedFile file{"new", serverTime};
        if (std::find(stalled.begin(), stalled.end(), row.FileName) != stalled.end())
            file.AnswerDelay = std::chrono::milliseconds(8000);
        server.Serve("/ftp/64/" + std::string(row.FileName), file);
    }
    std::vector<std::string> heads;
    for (const char* name :
         {"Ledv11.exe", "Vokta.exe", "dunka.exe", "spora.exe", "Sikra.exe", "pingra.exe"}) {
        PlaceBesideProgram(name, std::string(name) == "Vokta.exe" ? DateTime{2024, 4, 15, 14, 0, 30} : older);
        heads.push_back("HEAD /ftp/64/" + std::string(name));
    }
    std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
    DownloadReadTimeout = 1000;

    server.ClearRequests();
    Refresh(*form);
    // One after the other, the three stalled files alone would take three timeouts.
    EXPECT_GE(server.MostAtOnce(), 3) << "the held-back files were not asked at the same time";
    EXPECT_EQ(Sorted(server.Requests()), Sorted(RefreshWithoutCatalogue("/ftp/64/", heads)));
    const std::pair<const char*, const char*> expected[] = {
        {"Ledv11.exe", "New version!"},  {"dunka.exe", "New version!"}, {"Vokta.exe", "Updated"},
        {"spora.exe", "Updated"},        {"Sikra.exe", "Updated"},      {"pingra.exe", "Updated"},
        {"Mennly.exe", "Not downloaded"}};
    for (const auto& [name, text] : expected)
        EXPECT_EQ(form->RowOf(RowNamed(name)).Status->text(), text) << name;

    SilentPort silent;
    BaseURL = silent.Origin() + "/ftp/64/";
    Refresh(*form);
    for (const auto& [name, text] : expected) {
        const std::string shown = std::string(text) == "Not downloaded" ? text : "Updated";
        EXPECT_EQ(form->RowOf(RowNamed(name)).Status->text().toStdString(), shown) << name;
    }
    EXPECT_TRUE(ui.Messages.empty());
    DownloadReadTimeout = 15000;
}

// The refresh only sends its questions: the window is the user's while the answers are out (a tab
// click is applied at once), and each row fills in when its answer arrives.
TEST_F(StatusColumnTest, TheRefreshReturnsAtOnceAndTheRowFillsInLater) {
    server.Serve("/ftp/64/Ledv11.exe", {"new", Utc(DateTime{2024, 4, 15, 14, 0, 0})});
    PlaceBesideProgram("Ledv11.exe", DateTime{2024, 4, 15, 12, 0, 0});
    std::unique_ptr<TUpdateForm> form(CreateForm<TUpdateForm>());
    ASSERT_TRUE(ShowAndSettle(*form));
    ServedFile slow{"new", Utc(DateTime{2024, 4, 15, 14, 0, 0})};
    slow.AnswerDelay = std::chrono::milliseconds(1500);
    server.Serve("/ftp/64/Ledv11.exe", slow);
    QLabel& status = *form->RowOf(RowNamed("Ledv11.exe")).Status;
    status.setText("?");

    form->UpdateStatus(form.get());
    EXPECT_TRUE(form->Refreshing());
    QTabBar* tabs = form->PageControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(2).center());
    EXPECT_EQ(form->PageControl1->currentIndex(), 2);
    EXPECT_EQ(status.text(), "?");
    RunUntil([&] { return !form->Refreshing(); });
    EXPECT_EQ(status.text(), "New version!");
}

} // namespace
