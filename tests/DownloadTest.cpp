// The download window's transfer and the download procedure, against a real server on loopback:
// what the user is told, and that no file is ever lost or half-replaced.
#include "dialogs/Application.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/LocaleFormats.h"
#include "platform/LockedOutputFile.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

using platform::DateTime;
using Fault = ServedFile::Fault;

std::time_t Utc(const DateTime& local) {
    return static_cast<std::time_t>(platform::UnixFromLocal(local));
}

const DateTime ServerTime{2024, 4, 15, 13, 45, 0};

// The local time zone for one scope; the one before is back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_saved = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> m_saved;
};
const std::string NewBody(64 * 1024, 'n');

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        platform::OverrideLocaleFormats(platform::LocaleFormats{"dd.MM.yyyy", "HH:mm:ss"});
        URL64 = server.Origin() + "/ftp/64/";
        URL32 = server.Origin() + "/ftp/";
        BaseURL = URL64;
        DownloadReadTimeout = 1500;
        ResetApplicationTerminate();
    }
    void TearDown() override {
        StopDownloadUnit();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        DownloadReadTimeout = 15000;
        ResetApplicationTerminate();
        platform::SetCommandLine({});
        platform::OverrideLocaleFormats(std::nullopt);
    }

    std::string Url(const std::string& name) const { return URL64 + name; }
    void Serve(const std::string& name, ServedFile file) { server.Serve("/ftp/64/" + name, std::move(file)); }
    bool Fetched(const std::string& name) const {
        const auto log = server.Requests();
        return std::find(log.begin(), log.end(), "GET /ftp/64/" + name) != log.end();
    }
    static void Local(const std::string& path, const std::string& body, const DateTime& modified) {
        TempWorld::WriteFile(path, body);
        ASSERT_TRUE(platform::SetModifiedTime(path, modified));
    }

    RecordingUi ui;
    TempWorld world;
    FakeLauncher launcher{world.Root};
    TestServer server;
};

TEST_F(DownloadTest, AFirstDownloadTakesTheServersDate) {
    Serve("dunka.exe", {NewBody, Utc(ServerTime)});
    EXPECT_TRUE(AwaitDownloadToFile("dunka.exe", Url("dunka.exe")));
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), NewBody);
    EXPECT_EQ(platform::ModifiedTime("dunka.exe"), ServerTime);
    EXPECT_FALSE(fs::exists("dunka.exe.part"));
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_EQ(ui.Cursor(), platform::CursorShape::Default);
    EXPECT_FALSE(DownloadRunning());
}

TEST_F(DownloadTest, ATransferThatFailsLeavesTheOldFileAlone) {
    // NAME.part is opened by the body's first byte: an answer without a body leaves none.
    const struct {
        const char* name;
        Fault fault;
        bool partLeft;
    } cases[] = {
        {"404", Fault::NotFound, false},
        {"500", Fault::ServerError, false},
        {"short body", Fault::ShortBody, true},
        {"stall past the read timeout", Fault::Stall, true},
        {"redirect to file://", Fault::RedirectToFile, false},
    };
    for (const auto& c : cases) {
        TempWorld::WriteFile("a.exe", "OLD");
        fs::remove("a.exe.part");
        ui.Messages.clear();
        Serve("a.exe", {NewBody, Utc(ServerTime), c.fault});
        EXPECT_FALSE(AwaitDownloadToFile("a.exe", Url("a.exe"))) << c.name;
        EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("a.exe")}) << c.name;
        EXPECT_EQ(TempWorld::ReadFile("a.exe"), "OLD") << c.name;
        EXPECT_EQ(fs::exists("a.exe.part"), c.partLeft) << c.name;
        EXPECT_EQ(ui.Cursor(), platform::CursorShape::Default) << c.name;
    }
}

// A server that keeps a transfer alive with a few bytes now and then, never idle long enough for
// the read timeout, is ended by the slowest acceptable rate, and the user is told why.
TEST_F(DownloadTest, ABodySlowerThanTheSlowestRateFailsWithThatReason) {
    TempWorld::WriteFile("a.exe", "OLD");
    ServedFile trickle{std::string(64 << 10, 'x'), Utc(ServerTime), Fault::Trickle};
    trickle.Piece = 50;
    trickle.Pause = std::chrono::milliseconds(100);
    Serve("a.exe", trickle);
    DownloadClient().SetSlowestRate(2000, 1);
    EXPECT_FALSE(AwaitDownloadToFile("a.exe", Url("a.exe")));
    EXPECT_EQ(ui.Messages,
              std::vector<std::string>{"Error downloading: " + Url("a.exe") + ": the server is too slow"});
    EXPECT_EQ(TempWorld::ReadFile("a.exe"), "OLD");
}

TEST_F(DownloadTest, ClosingTheWindowCancelsARunningTransfer) {
    const struct {
        const char* name;
        void (*closeIt)(THttpDownloadForm&);
    } ways[] = {
        {"close glyph", [](THttpDownloadForm& form) { QTest::mouseClick(form.CloseImage, Qt::LeftButton); }},
        {"the desktop's close", [](THttpDownloadForm& form) { form.close(); }},
    };
    THttpDownloadForm* form = EnsureDownloadForm();
    for (const auto& way : ways) {
        TempWorld::WriteFile("a.exe", "OLD");
        ui.Messages.clear();
        Serve("a.exe", {std::string(400 * 1024, 't'), Utc(ServerTime), Fault::Trickle});
        // Closed at the first progress notice, while the body trickles in.
        bool closed = false;
        const auto closing =
            QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form, [&](int value) {
                if (value == 0 || closed) return;
                closed = true;
                way.closeIt(*form);
            });
        EXPECT_FALSE(AwaitDownloadToFile("a.exe", Url("a.exe"))) << way.name;
        QObject::disconnect(closing);
        EXPECT_TRUE(closed) << way.name;
        EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("a.exe")}) << way.name;
        EXPECT_EQ(TempWorld::ReadFile("a.exe"), "OLD") << way.name;
        const auto partSize = fs::file_size("a.exe.part");
        EXPECT_GT(partSize, 0u) << way.name;
        EXPECT_LT(partSize, 400u * 1024u) << way.name;
        EXPECT_FALSE(form->isVisible()) << way.name;
    }
    // The window's own close at the end of a body cancels nothing: the next download succeeds
    // and reuses the connection.
    Serve("b.exe", {NewBody, Utc(ServerTime)});
    const long before = DownloadClient().ConnectionsOpened();
    EXPECT_TRUE(AwaitDownloadToFile("b.exe", Url("b.exe")));
    EXPECT_TRUE(AwaitDownloadToFile("c.exe", Url("b.exe")));
    EXPECT_EQ(DownloadClient().ConnectionsOpened() - before, 1);
}

// The window is up from a download's first request on, and its close glyph cancels while the
// server has not answered yet: the user need not wait out a distant or silent server.
TEST_F(DownloadTest, TheCloseGlyphCancelsWhileTheServerIsStillAsked) {
    ServedFile slow{NewBody, Utc(ServerTime)};
    slow.AnswerDelay = std::chrono::milliseconds(8000);
    Serve("dunka.exe", slow);
    DownloadReadTimeout = 15000;
    std::optional<bool> succeeded;
    DownloadProgram("dunka.exe", false, true, [&](bool done) { succeeded = done; });
    THttpDownloadForm* form = EnsureDownloadForm();
    EXPECT_TRUE(form->isVisible()) << "not up from the first request on";
    QTest::mouseClick(form->CloseImage, Qt::LeftButton);
    RunUntil([&] { return succeeded.has_value(); });
    EXPECT_FALSE(*succeeded);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ui.Messages,
              std::vector<std::string>{"Error downloading: " + Url("dunka.exe") + " to dunka.exe"});
    EXPECT_FALSE(Fetched("dunka.exe"));
    EXPECT_FALSE(fs::exists("dunka.exe"));
    // There is no old copy to start instead.
    EXPECT_EQ(launcher.SettledCalls(), std::vector<std::string>{});
}

TEST_F(DownloadTest, SpacesAreEncodedAndPercentSignsLeftAlone) {
    Serve("my file%41.exe", {"x", Utc(ServerTime), Fault::NotFound});
    EXPECT_FALSE(AwaitDownloadToFile("b.exe", Url("my file%41.exe")));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0], "Error downloading: " + URL64 + "my%20file%41.exe");
}

// The GET gives no length; the HEAD's length is what tells that the body arrived whole.
TEST_F(DownloadTest, AnUnknownSizeKeepsZeroPercent) {
    ServedFile unsized{NewBody, Utc(ServerTime), Fault::NoLength};
    unsized.HeadLength = static_cast<std::int64_t>(NewBody.size());
    Serve("c.exe", unsized);
    THttpDownloadForm* form = EnsureDownloadForm();
    EXPECT_TRUE(AwaitDownloadToFile("c.exe", Url("c.exe")));
    EXPECT_EQ(form->LPercent->text(), "0%");
    EXPECT_EQ(TempWorld::ReadFile("c.exe"), NewBody);
}

TEST_F(DownloadTest, ASecondDownloadReusesTheWindowAndTheConnection) {
    Serve("c.exe", {NewBody, Utc(ServerTime)});
    THttpDownloadForm* form = EnsureDownloadForm();
    EXPECT_TRUE(AwaitDownloadToFile("c.exe", Url("c.exe")));
    EXPECT_EQ(form->LPercent->text(), "100%");
    EXPECT_TRUE(AwaitDownloadToFile("d.exe", Url("c.exe")));
    EXPECT_EQ(HttpDownloadForm, form);
    EXPECT_EQ(DownloadClient().ConnectionsOpened(), 1);
}

TEST_F(DownloadTest, AReplacementThatCannotHappenIsReportedAsAFailure) {
    // A folder where the file should go cannot be removed by the delete step.
    fs::create_directories("e.exe/inside");
    Serve("e.exe", {NewBody, Utc(ServerTime)});
    EXPECT_FALSE(AwaitDownloadToFile("e.exe", Url("e.exe")));
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Unable to rename e.exe.part --> e.exe" + Url("e.exe")});
    EXPECT_TRUE(fs::is_directory("e.exe/inside"));
    EXPECT_EQ(TempWorld::ReadFile("e.exe.part"), NewBody); // the new content is kept
}

// What a file that did not end whole gives a summary of the run (the notice of --update --notify):
// one line of why, without the URL the message names.
TEST_F(DownloadTest, EveryFailureHasAReasonShortEnoughForASummary) {
    class Reasons : public DownloadWatcher {
    public:
        void Watch(const std::string&, const std::string&) override {}
        void BodyBegins(std::int64_t) override {}
        void BodyProgress(std::int64_t) override {}
        void BodyEnded(bool) override {}
        void FileEnded(const std::string&, DownloadJob::Result, const std::string&,
                       const std::string& why) override {
            Why = why;
        }
        std::string Why;
    };
    const struct {
        const char* name;
        std::function<void()> prepare;
        const char* why;
    } cases[] = {
        {"404 to the HEAD",
         [this] {
             Serve("g.exe", {NewBody, Utc(ServerTime), Fault::NotFound});
         },
         "the server answered HTTP 404"},
        {"500 to the HEAD",
         [this] {
             Serve("g.exe", {NewBody, Utc(ServerTime), Fault::ServerError});
         },
         "the server answered HTTP 500"},
        {"a compressed body",
         [this] {
             Serve("g.exe", {NewBody, Utc(ServerTime), Fault::Compressed});
         },
         "the server sent the file compressed"},
        {"a short body",
         [this] {
             Serve("g.exe", {NewBody, Utc(ServerTime), Fault::ShortBody});
         },
         nullptr},
        {"the old file cannot be replaced",
         [this] {
             Serve("g.exe", {NewBody, Utc(ServerTime)});
             fs::create_directories("g.exe/inside");
         },
         "the old file could not be replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("g.exe");
        fs::remove("g.exe.part");
        c.prepare();
        Reasons reasons;
        EXPECT_FALSE(Awaited([&](DownloadDone done) { DownloadFiles({"g.exe"}, reasons, std::move(done)); }));
        if (c.why != nullptr) {
            EXPECT_EQ(reasons.Why, c.why);
        }
        EXPECT_FALSE(reasons.Why.empty());
        EXPECT_EQ(reasons.Why.find(server.Origin()), std::string::npos) << reasons.Why;
        EXPECT_EQ(reasons.Why.find('\n'), std::string::npos) << reasons.Why;
    }
}

TEST_F(DownloadTest, ASecondWriterOfTheSamePartFileFailsInsteadOfMixingIn) {
    TempWorld::WriteFile("f.exe", "OLD");
    Serve("f.exe", {NewBody, Utc(ServerTime)});
    platform::LockedOutputFile other("f.exe.part");
    other.Write("other updater's bytes");
    EXPECT_FALSE(AwaitDownloadToFile("f.exe", Url("f.exe")));
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("f.exe")});
    EXPECT_EQ(TempWorld::ReadFile("f.exe.part"), "other updater's bytes");
    EXPECT_EQ(TempWorld::ReadFile("f.exe"), "OLD");
}

// ---- The download procedure ------------------------------------------------------------------

TEST_F(DownloadTest, TheProcedureFetchesOnlyWhatDiffers) {
    const struct {
        const char* name;
        std::string file; // as the caller gives it
        std::optional<std::string> localBody;
        DateTime localTime;
        std::string remoteBody;
        DateTime remoteTime;
        bool forced;
        bool fetched;
    } cases[] = {
        {"missing", "g.exe", std::nullopt, ServerTime, NewBody, ServerTime, false, true},
        {"same size and date", "g.exe", NewBody, ServerTime, NewBody, ServerTime, false, false},
        {"same size, a minute newer", "g.exe", NewBody, ServerTime, NewBody, DateTime{2024, 4, 15, 13, 46},
         false, true},
        {"another size", "g.exe", "short", ServerTime, NewBody, ServerTime, false, true},
        {"forced", "g.exe", NewBody, ServerTime, NewBody, ServerTime, true, true},
        // A missing file is never current, not even beside an empty one on the server.
        {"empty on the server, none here", "g.exe", std::nullopt, ServerTime, "", ServerTime, false, true},
        {"folder part", "sub/g.exe", std::nullopt, ServerTime, NewBody, ServerTime, false, true},
    };
    fs::create_directories("sub");
    for (const auto& c : cases) {
        fs::remove("g.exe");
        fs::remove("sub/g.exe");
        if (c.localBody) Local(c.file, *c.localBody, c.localTime);
        Serve("g.exe", {c.remoteBody, Utc(c.remoteTime)});
        platform::SetCommandLine(c.forced ? std::vector<std::string>{c.file, "-f"}
                                          : std::vector<std::string>{});
        server.ClearRequests();
        EXPECT_TRUE(AwaitDownloadProgram(c.file, false, false)) << c.name;
        EXPECT_EQ(Fetched("g.exe"), c.fetched) << c.name;
        if (c.fetched) {
            EXPECT_EQ(TempWorld::ReadFile(c.file), c.remoteBody) << c.name;
        }
        EXPECT_EQ(server.Requests().front(), "HEAD /ftp/64/g.exe") << c.name;
    }
    EXPECT_FALSE(fs::exists("g.exe")); // the folder-part case wrote only under its folder
    EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(DownloadTest, SizesOfTwoGigabytesAndMoreCompareWhole) {
    // Sparse files: in 32 bits the first is negative and the second reads as NewBody's size.
    const std::int64_t twoGiB = std::int64_t(1) << 31;
    const std::int64_t fourGiB = std::int64_t(1) << 32;
    const struct {
        const char* name;
        std::int64_t localSize;
        std::int64_t remoteLength; // what the server's HEAD reports
        bool fetched;
    } cases[] = {
        {"2 GiB + 10, the same on the server", twoGiB + 10, twoGiB + 10, false},
        {"4 GiB + the body's size", fourGiB + std::int64_t(NewBody.size()), std::int64_t(NewBody.size()),
         true},
    };
    for (const auto& c : cases) {
        TempWorld::WriteFile("h.exe", "");
        ASSERT_EQ(truncate("h.exe", c.localSize), 0);
        ASSERT_TRUE(platform::SetModifiedTime("h.exe", ServerTime));
        ServedFile served{NewBody, Utc(ServerTime)};
        if (c.remoteLength != std::int64_t(NewBody.size())) served.HeadLength = c.remoteLength;
        Serve("h.exe", served);
        server.ClearRequests();
        EXPECT_TRUE(AwaitDownloadProgram("h.exe", false, false)) << c.name;
        EXPECT_EQ(Fetched("h.exe"), c.fetched) << c.name;
        EXPECT_EQ(std::int64_t(fs::file_size("h.exe")),
                  c.fetched ? std::int64_t(NewBody.size()) : c.localSize)
            << c.name;
    }
    EXPECT_TRUE(ui.Messages.empty());
}

// The file carries the server's instant itself: no detour through the local clock, which shows
// the repeated hour of the autumn clock change twice, and no date no file system can hold.
TEST_F(DownloadTest, TheFileCarriesTheServersInstantExactly) {
    const TimeZone oslo("Europe/Oslo");
    const std::time_t firstHalfPast2 = 1729989000;  // 27 Oct 2024 02:30 CEST (00:30 UTC)
    const std::time_t secondHalfPast2 = 1729992600; // 27 Oct 2024 02:30 CET (01:30 UTC)
    for (const std::time_t instant : {firstHalfPast2, secondHalfPast2}) {
        Serve("t.exe", {NewBody, instant});
        ASSERT_TRUE(AwaitDownloadToFile("t.exe", Url("t.exe")));
        EXPECT_EQ(platform::ModifiedInstant("t.exe"), instant);
    }
    // The same local clock time, an hour apart, is a newer copy.
    EXPECT_FALSE(AwaitRemoteIsNewer("t.exe", Url("t.exe")));
    utimbuf first{firstHalfPast2, firstHalfPast2};
    ASSERT_EQ(utime("t.exe", &first), 0);
    EXPECT_TRUE(AwaitRemoteIsNewer("t.exe", Url("t.exe")));

    // A year that parses but no file can carry: the file keeps its own time.
    ServedFile faraway{NewBody, std::nullopt};
    faraway.LastModifiedText = "Mon, 01 Jan 2147483647 00:00:00 GMT";
    Serve("far.exe", faraway);
    ASSERT_TRUE(AwaitDownloadToFile("far.exe", Url("far.exe")));
    const auto kept = platform::ModifiedInstant("far.exe");
    ASSERT_TRUE(kept.has_value());
    EXPECT_LE(std::abs(*kept - std::time(nullptr)), 60);
}

TEST_F(DownloadTest, AStartupDownloadLaunchesAndEndsWithItsStatus) {
    const struct {
        const char* name;
        Fault fault;
        std::vector<std::string> messages;
        int status;
    } cases[] = {
        {"fetched", Fault::None, {}, 0},
        {"unknown on the server", Fault::NotFound, {"Error downloading: URL to k.exe"}, 1},
        {"transfer broke off", Fault::ShortBody, {"Error downloading: URL"}, 1},
    };
    for (const auto& c : cases) {
        ResetApplicationTerminate();
        ui.Messages.clear();
        TempWorld::WriteFile("k.exe", "OLD");
        Serve("k.exe", {NewBody, Utc(ServerTime), c.fault});
        EXPECT_EQ(AwaitDownloadProgram("k.exe", true, true), c.status == 0) << c.name;
        std::vector<std::string> expected;
        for (std::string text : c.messages)
            expected.push_back(text.replace(text.find("URL"), 3, Url("k.exe")));
        EXPECT_EQ(ui.Messages, expected) << c.name;
        EXPECT_TRUE(ApplicationTerminated()) << c.name;
        EXPECT_EQ(ApplicationExitStatus(), c.status) << c.name;
    }
    // The program is started after a success and after a failure alike.
    const auto calls = launcher.Calls(3);
    ASSERT_EQ(calls.size(), 3u);
    for (const std::string& call : calls)
        EXPECT_EQ(call, world.WorkDir + "|k.exe");
}

} // namespace
