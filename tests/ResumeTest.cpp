// Downloads that go on where a cut transfer stopped, against a real server on loopback that
// drops connections at a known byte and answers ranges well or badly: the file installed is
// always the server's whole file, byte for byte, or nothing is; the server sends only the rest
// when that is safe; and what stays of NAME.part is what the next attempt may go on from. Also
// the bound every body is held to, so that no answer, endless or lying, can fill the disk.
#include "download/DownloadForm.h"
#include "download/DownloadJob.h"
#include "download/HttpDownload.h"
#include "download/PartVersion.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"
#include "runtime/SettingsStore.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include "download/DownloadWatcher.h"
#include "runtime/textfil.h"

#include <QProgressBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using Fault = ServedFile::Fault;
using Ranges = ServedFile::Ranges;

const std::time_t Dated1 = 1713188700;       // the first build's date on the server
const std::time_t Dated2 = Dated1 + 3600;    // the second build's
const std::time_t SignedAt = Dated2 + 600;   // when the maker signed either
const std::time_t CutServed = Dated2 + 7200; // the Date of the first try's answer
constexpr std::size_t Size = 200000;
constexpr std::size_t CutAt = 150000; // where the first try's connection drops

// Bytes that differ everywhere between seeds, so a file mixed of two builds never passes for one.
std::string Build(unsigned seed) {
    std::string bytes(Size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}
const std::string Build1 = Build(1);
const std::string Build2 = Build(2);
// A build of another length than the first two.
const std::string Longer2 = Build2 + Build(3).substr(0, 5000);

platform::CatalogueEntry Listing(const std::string& bytes, std::time_t modified) {
    platform::CatalogueEntry entry{
        .Size = static_cast<std::int64_t>(bytes.size()), .Modified = modified, .Signed = SignedAt};
    crypto_generichash(entry.Hash.data(), entry.Hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return entry;
}

std::time_t Dated(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mtim.tv_sec : 0;
}

std::string Header(const ReceivedRequest& request, const std::string& name) {
    const auto found = request.Headers.find(name);
    return found == request.Headers.end() ? "" : found->second;
}

// What one download job saw: its end, the whole size its body began with, and its counts.
struct Seen {
    DownloadJob::Ending Ending;
    std::int64_t Expected = -2;
    std::vector<std::int64_t> Counts;
};

class ResumeTest : public testing::Test {
protected:
    void SetUp() override {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[STANDARD]\r\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        LoadTrustedKeys("", "");
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
        DownloadReadTimeout = 5000;
    }
    void TearDown() override {
        StopDownloadUnit();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        DownloadReadTimeout = 15000;
        MaxDownloadMB = DownloadJob::DefaultMaxDownloadMB;
        LoadTrustedKeys("", "");
    }

    std::string Url() const { return URL64 + "dunka.exe"; }
    void Serve(ServedFile file) { server.Serve("/ftp/64/dunka.exe", std::move(file)); }
    // The maker's signature of bytes as ftp/64/dunka.exe, served beside it.
    void ServeSignature(const std::string& bytes) {
        const std::string file = world.Root + "/signing/dunka.exe";
        TempWorld::WriteFile(file, bytes);
        server.Serve(
            "/ftp/64/dunka.exe.minisig",
            {MinisignSign(file, *key, {"-t", TrustedComment(SignedAt, "ftp/64/dunka.exe")}), Dated1});
    }

    // One download of dunka.exe as the job does it, listed or not, waited for; whileAsked runs
    // once the server has the GET of the file and before its answer comes.
    Seen Download(const std::optional<platform::CatalogueEntry>& listed,
                  const std::function<void()>& whileAsked = {}) {
        Seen seen;
        bool ended = false;
        DownloadJob::Watchers watchers;
        watchers.BodyBegins = [&](std::int64_t expected) {
            if (seen.Expected == -2) seen.Expected = expected;
        };
        watchers.BodyProgress = [&](std::int64_t count) { seen.Counts.push_back(count); };
        watchers.Ended = [&](const DownloadJob::Ending& ending) {
            seen.Ending = ending;
            ended = true;
        };
        DownloadJob job(client, {"dunka.exe", Url(), false, false, listed}, std::move(watchers));
        job.Start();
        if (whileAsked) {
            RunUntil([&] { return ended || !Gets().empty(); });
            whileAsked();
        }
        RunUntil([&] { return ended; });
        return seen;
    }

    // The GETs of dunka.exe itself since the log was last cleared.
    std::vector<ReceivedRequest> Gets() const {
        std::vector<ReceivedRequest> gets;
        for (const ReceivedRequest& request : server.ReceivedRequests())
            if (request.Method == "GET" && request.Path == "/ftp/64/dunka.exe") gets.push_back(request);
        return gets;
    }

    RecordingUi ui;
    TempWorld world;
    TestServer server;
    platform::HttpClient client;
    std::optional<MinisignKey> key;
};

// A first try cut at a known byte leaves NAME.part and its record; the second try, in each way
// the server, the listing or the part can have changed in between, installs the server's whole
// file or nothing, and asks only for the rest when the bytes kept are a beginning of that file.
TEST_F(ResumeTest, ASecondTryGoesOnFromTheCutOnlyWhenItIsSafe) {
    enum class Listed { No, Build1, Build2 };
    const std::string refused = "does not match the catalogue";
    const struct {
        const char* name;
        Listed listed;                     // the second try's catalogue entry
        std::function<void()> between;     // what changes after the cut (the first try served Build1)
        bool signedByMaker;                // trusted keys, and the maker's signature of what is served
        bool rangeAsked;                   // the second try's first GET asks for the rest after the cut
        std::int64_t sent;                 // the body bytes the server sent that GET
        std::size_t gets;                  // GETs of the file on the second try (a refusal retries)
        std::string installed;             // dunka.exe afterwards ("OLD": refused)
        std::string reason;                // the message after the URL, when refused
        std::time_t dated;                 // the installed dunka.exe's modification time
        std::time_t cutServed = CutServed; // the Date of the first try's answer
    } cases[] = {
        {"resumed", Listed::No, [] {}, false, true, Size - CutAt, 1, Build1, "", Dated1},
        {"resumed, listed", Listed::Build1, [] {}, false, true, Size - CutAt, 1, Build1, "", Dated1},
        {"resumed, checked against its signature", Listed::No, [&] { ServeSignature(Build1); }, true, true,
         Size - CutAt, 1, Build1, "", Dated1},
        {"the server ignores ranges", Listed::No,
         [&] { Serve({.Body = Build1, .LastModified = Dated1, .RangeAnswer = Ranges::Ignored}); }, false,
         true, Size, 1, Build1, "", Dated1},
        {"a new build on the server: its date differs, so no range is asked", Listed::No,
         [&] {
             Serve({Build2, Dated2});
         },
         false, false, Size, 1, Build2, "", Dated2},
        {"no record beside the part, not listed", Listed::No, [] { ForgetPartVersion("dunka.exe.part"); },
         false, false, Size, 1, Build1, "", Dated1},
        // A date is a validator only when it lies a second before the answer that carried it: a
        // file changed within that second may have changed again under the same date.
        {"a date within the second of its answer's", Listed::No, [] {}, false, false, Size, 1, Build1, "",
         Dated1, Dated1},
        {"a record written without the answer's date", Listed::No,
         [&] {
             TempWorld::WriteFile("dunka.exe.part.version", "hentraEn-part 1\nurl\t" + Url() +
                                                                "\nmodified\t" + std::to_string(Dated1) +
                                                                "\nsize\t" + std::to_string(Size) + "\n");
         },
         false, false, Size, 1, Build1, "", Dated1},
        {"a part larger than listed", Listed::Build1,
         [] { TempWorld::WriteFile("dunka.exe.part", Build2 + "and more"); }, false, false, Size, 1, Build1,
         "", Dated1},
        // The catalogue still lists the first build: If-Range brings the new one whole, whose hash
        // is not the listed one, past every cache too.
        {"a new build under an old listing", Listed::Build1,
         [&] {
             Serve({Build2, Dated2});
         },
         false, true, Size, 2, "OLD", refused, 0},
        {"a new build under an old listing, If-Range ignored", Listed::Build1,
         [&] { Serve({.Body = Build2, .LastModified = Dated2, .RangeAnswer = Ranges::IfRangeIgnored}); },
         false, true, Size - CutAt, 2, "OLD", refused, 0},
        // A part whose record was lost holds the first build's bytes, and the second is listed: the
        // mixed file fails the hash, and the retry from zero brings the listed build.
        {"a part of another build without its record, listed", Listed::Build2,
         [&] {
             ForgetPartVersion("dunka.exe.part");
             Serve({Build2, Dated2});
         },
         false, true, Size - CutAt, 2, Build2, "", Dated2},
        // The same under a signature: the server changed the bytes and kept the date.
        {"other bytes under the same date, signed", Listed::No,
         [&] {
             Serve({Build2, Dated1});
             ServeSignature(Build2);
         },
         true, true, Size - CutAt, 2, Build2, "", Dated1},
        // A 206 that is not exactly the rest asked for is no rest of this file: the part goes, and
        // the file comes whole, past every cache.
        {"a 206 from another byte", Listed::No,
         [&] { Serve({.Body = Build1, .LastModified = Dated1, .RangeAnswer = Ranges::OffByOne}); }, false,
         true, Size - CutAt + 1, 2, Build1, "", Dated1},
        {"a 206 of another total", Listed::No,
         [&] { Serve({.Body = Build1, .LastModified = Dated1, .RangeAnswer = Ranges::OtherTotal}); }, false,
         true, 2 * Size - CutAt, 2, Build1, "", Dated1},
        {"a 206 running past its range", Listed::No,
         [&] { Serve({.Body = Build1, .LastModified = Dated1, .RangeAnswer = Ranges::PastItsEnd}); }, false,
         true, 2 * (Size - CutAt), 2, Build1, "", Dated1},
        // The build changed after the HEAD: a server that ignores If-Range sends the new build's
        // rest under its new date, which is not the part's.
        {"If-Range ignored, a new build since the HEAD", Listed::No,
         [&] {
             Serve({.Body = Build2,
                    .LastModified = Dated2,
                    .RangeAnswer = Ranges::IfRangeIgnored,
                    .SeenByFirstHead = {{Size, Dated1}}});
         },
         false, true, Size - CutAt, 2, Build2, "", Dated2},
        // A server that honours If-Range sends the new build whole: it is dated as that answer says.
        {"a new build since the HEAD", Listed::No,
         [&] {
             Serve({.Body = Build2, .LastModified = Dated2, .SeenByFirstHead = {{Size, Dated1}}});
         },
         false, true, Size, 1, Build2, "", Dated2},
        // The length the HEAD gave is the body's: another one is asked once more, HEAD and all.
        {"a new build of another length since the HEAD", Listed::No,
         [&] {
             Serve({.Body = Longer2, .LastModified = Dated2, .SeenByFirstHead = {{Size, Dated1}}});
         },
         false, true, std::int64_t(Longer2.size()), 2, Longer2, "", Dated2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorld::WriteFile("dunka.exe", "OLD");
        fs::remove("dunka.exe.part");
        ForgetPartVersion("dunka.exe.part");
        LoadTrustedKeys("", "");
        Serve({.Body = Build1, .LastModified = Dated1, .CutAt = CutAt, .ServedAt = c.cutServed});
        const Seen cut = Download(std::nullopt);
        ASSERT_EQ(cut.Ending.Outcome, DownloadJob::Result::Failed);
        ASSERT_EQ(fs::file_size("dunka.exe.part"), CutAt) << "the cut transfer did not keep its part";
        ASSERT_EQ(ReadPartVersion("dunka.exe.part"), (PartVersion{Url(), Dated1, Size, c.cutServed}));

        Serve({Build1, Dated1});
        if (c.signedByMaker) {
            if (!key) key = MakeMinisignKey(world.Root + "/maker");
            LoadTrustedKeys("", key->Public);
            const SettingsSectionScope scope("SIGNATURES");
            WriteSettingString("ftp%2F64%2Fdunka.exe", "");
        }
        c.between();
        const std::int64_t kept =
            fs::exists("dunka.exe.part") ? std::int64_t(fs::file_size("dunka.exe.part")) : 0;
        server.ClearRequests();
        ui.Messages.clear();
        std::optional<platform::CatalogueEntry> listed;
        if (c.listed == Listed::Build1) listed = Listing(Build1, Dated1);
        if (c.listed == Listed::Build2) listed = Listing(Build2, Dated2);
        const Seen second = Download(listed);

        const bool installed = c.installed != "OLD";
        EXPECT_EQ(second.Ending.Outcome,
                  installed ? DownloadJob::Result::Installed : DownloadJob::Result::Failed);
        EXPECT_EQ(second.Ending.Message,
                  installed ? "" : "Error downloading: " + Url() + (c.reason.empty() ? "" : ": " + c.reason));
        EXPECT_TRUE(TempWorld::ReadFile("dunka.exe") == c.installed) << "dunka.exe is not what it should be";
        if (installed) {
            EXPECT_EQ(Dated("dunka.exe"), c.dated) << "dunka.exe is not dated as the bytes it holds";
        }
        const auto gets = Gets();
        EXPECT_EQ(gets.size(), c.gets);
        if (gets.empty()) continue;
        EXPECT_EQ(Header(gets[0], "range"), c.rangeAsked ? "bytes=" + std::to_string(kept) + "-" : "");
        // The date the bytes kept came from: the listed one, or the one recorded with them.
        const std::string date = platform::HttpDate(listed ? listed->Modified : Dated1);
        EXPECT_EQ(Header(gets[0], "if-range"), c.rangeAsked ? date : "");
        EXPECT_EQ(gets[0].BodyBytes, c.sent) << "the server sent another share of the file";
        // A retry starts from zero, past every cache.
        for (std::size_t i = 1; i < gets.size(); ++i) {
            EXPECT_EQ(Header(gets[i], "range"), "");
            EXPECT_NE(gets[i].Target.find("?fresh="), std::string::npos);
        }
        // The window shows the whole file's progress, from the bytes already there.
        if (installed) {
            EXPECT_EQ(second.Expected, std::int64_t(c.installed.size()));
            EXPECT_FALSE(second.Counts.empty());
            if (c.rangeAsked && c.gets == 1 && c.sent == std::int64_t(Size - CutAt) &&
                !second.Counts.empty()) {
                EXPECT_GE(second.Counts.front(), kept);
            }
        }
        // Installed or refused, nothing is left to go on from.
        EXPECT_FALSE(fs::exists("dunka.exe.part"));
        EXPECT_FALSE(fs::exists("dunka.exe.part.version"));
    }
}

// Another updater may write the part between the decision and the lock: the rest the server sends
// then fits it no longer, and that attempt fails plainly, writing nothing and installing nothing.
TEST_F(ResumeTest, APartChangedWhileItsRestIsAskedForFailsThatAttempt) {
    TempWorld::WriteFile("dunka.exe", "OLD");
    Serve({.Body = Build1, .LastModified = Dated1, .CutAt = CutAt});
    ASSERT_EQ(Download(std::nullopt).Ending.Outcome, DownloadJob::Result::Failed);
    // The answer waits long enough for the other writer; the client's watchdog wakes the wait.
    Serve({.Body = Build1, .LastModified = Dated1, .AnswerDelay = std::chrono::milliseconds(2000)});
    server.ClearRequests();
    const std::string others = "another updater's bytes";
    const Seen seen = Download(Listing(Build1, Dated1), [&] {
        std::ofstream("dunka.exe.part", std::ios::binary | std::ios::app) << others;
    });
    EXPECT_EQ(seen.Ending.Outcome, DownloadJob::Result::Failed);
    EXPECT_EQ(seen.Ending.Message, "Error downloading: " + Url());
    EXPECT_EQ(Header(Gets().at(0), "range"), "bytes=" + std::to_string(CutAt) + "-");
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), "OLD");
    EXPECT_TRUE(TempWorld::ReadFile("dunka.exe.part") == Build1.substr(0, CutAt) + others);
}

// A cancel keeps what came; the next download goes on from it, and the window shows the whole
// file's progress from the first notice on.
TEST_F(ResumeTest, ACancelledDownloadGoesOnFromWhatCameAndShowsTheWholeFilesProgress) {
    ServedFile trickle{Build1, Dated1, Fault::Trickle};
    trickle.Piece = 4096;
    trickle.ServedAt = CutServed;
    Serve(trickle);
    THttpDownloadForm* form = EnsureDownloadForm();
    bool closed = false;
    auto closing = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form, [&](int value) {
        if (value < 50 || closed) return;
        closed = true;
        form->close();
    });
    EXPECT_FALSE(AwaitDownloadToFile("dunka.exe", Url()));
    QObject::disconnect(closing);
    ASSERT_TRUE(closed);
    const auto kept = std::int64_t(fs::file_size("dunka.exe.part"));
    ASSERT_GT(kept, 0);
    ASSERT_LT(kept, std::int64_t(Size));
    EXPECT_EQ(ReadPartVersion("dunka.exe.part"), (PartVersion{Url(), Dated1, Size, CutServed}));

    Serve({Build1, Dated1});
    server.ClearRequests();
    int firstShown = -1;
    closing = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form, [&](int value) {
        if (firstShown < 0 && value > 0) firstShown = value;
    });
    EXPECT_TRUE(AwaitDownloadToFile("dunka.exe", Url()));
    QObject::disconnect(closing);
    EXPECT_TRUE(TempWorld::ReadFile("dunka.exe") == Build1);
    const auto gets = Gets();
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(Header(gets[0], "range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(gets[0].BodyBytes, std::int64_t(Size) - kept);
    EXPECT_GE(firstShown, int(kept * 100 / std::int64_t(Size)));
    EXPECT_FALSE(fs::exists("dunka.exe.part.version"));
    EXPECT_TRUE(ui.Messages.size() == 1u) << "only the cancel's message";
}

// What a run showed of its one file: the most bytes its progress reached, and what the user was
// told. A body that runs far past every bound the test gave is cancelled, so a client without a
// bound fails the test instead of filling the disk.
class BoundedWatcher : public DownloadWatcher {
public:
    explicit BoundedWatcher(std::int64_t guard) : m_guard(guard) {}
    void Watch(const std::string&, const std::string&) override {}
    void BodyBegins(std::int64_t) override {}
    void BodyProgress(std::int64_t count) override {
        Most = std::max(Most, count);
        if (count <= m_guard || RanAway) return;
        RanAway = true;
        CancelDownload(true);
    }
    void BodyEnded(bool) override {}
    void FileEnded(const std::string&, DownloadJob::Result, const std::string& told,
                   const std::string&) override {
        Told = told;
    }

    std::int64_t Most = 0;
    bool RanAway = false;
    std::string Told;

private:
    std::int64_t m_guard;
};

// Every body has a bound before its first byte: the catalogue's size, else the HEAD's length,
// else MaxDownloadMB. A body that runs past it is cut, its part goes with its record, and nothing
// is installed; the user reads which bound it was when it was the setting's.
TEST_F(ResumeTest, EveryBodyHasABoundBeforeItsFirstByte) {
    constexpr std::int64_t MB = 1 << 20;
    const struct {
        const char* name;
        ServedFile served;
        std::int64_t most; // the most bytes the progress may show
        std::size_t gets;
        bool installed;
        std::string reason; // the message after the URL, when refused
    } cases[] = {
        {"no length anywhere, chunked without end",
         {.Body = Build1, .LastModified = Dated1, .Failure = Fault::ChunkedEndless},
         MB,
         1,
         false,
         "the file is larger than 1 MB (MaxDownloadMB)"},
        {"no length anywhere, chunked within the setting",
         {.Body = Build1, .LastModified = Dated1, .Failure = Fault::Chunked},
         Size,
         1,
         true,
         ""},
        // Another length than the HEAD's may be a new build since: asked once more, HEAD and all.
        {"a HEAD that announces 10 bytes, a GET without end",
         {.Body = Build1, .LastModified = Dated1, .Failure = Fault::ChunkedEndless, .HeadLength = 10},
         10,
         2,
         false,
         ""},
    };
    CloseSettings();
    TempWorld::WriteFile(world.WorkDir + "/kveldor.ini",
                         "[STANDARD]\r\nDownloadServer=" + server.Origin() + "\r\nMaxDownloadMB=1\r\n");
    OpenSettings(world.WorkDir + "/kveldor.ini");
    StartDownloadUnit();
    ASSERT_EQ(FileURL(BaseURL, "dunka.exe"), Url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("dunka.exe");
        Serve(c.served);
        server.ClearRequests();
        BoundedWatcher watcher(4 * MB);
        EXPECT_EQ(Awaited([&](DownloadDone done) { DownloadFiles({"dunka.exe"}, watcher, std::move(done)); }),
                  c.installed);
        EXPECT_FALSE(watcher.RanAway) << "the body ran past its bound";
        EXPECT_LE(watcher.Most, c.most) << "more bytes were taken than the bound allows";
        EXPECT_EQ(watcher.Told,
                  c.installed ? ""
                              : "Error downloading: " + Url() + (c.reason.empty() ? "" : ": " + c.reason));
        if (c.installed) {
            EXPECT_TRUE(TempWorld::ReadFile("dunka.exe") == Build1);
        } else {
            EXPECT_FALSE(fs::exists("dunka.exe"));
        }
        EXPECT_EQ(Gets().size(), c.gets);
        EXPECT_FALSE(fs::exists("dunka.exe.part")) << "a body past its bound can never be gone on from";
        EXPECT_FALSE(fs::exists("dunka.exe.part.version"));
    }
}

// MaxDownloadMB is read when the download unit starts: a whole number of MB above 0, else the
// default, and the session log says why.
TEST_F(ResumeTest, MaxDownloadMBIsAWholeNumberAboveZero) {
    const struct {
        const char* line;
        int mb;
    } cases[] = {
        {"MaxDownloadMB=12\r\n", 12},
        {"", 4096},
        {"MaxDownloadMB=0\r\n", 4096},
        {"MaxDownloadMB=-5\r\n", 4096},
        {"MaxDownloadMB=lots\r\n", 4096},
        {"MaxDownloadMB=12 MB\r\n", 4096},
        {"MaxDownloadMB=99999999999999\r\n", 4096},
    };
    LogToFileFlag = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CloseSettings();
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", std::string("[STANDARD]\r\n") + c.line);
        OpenSettings(world.WorkDir + "/kveldor.ini");
        if (SessionLog) SessionLog->clear();
        MaxDownloadMB = 1;
        StartDownloadUnit();
        EXPECT_EQ(MaxDownloadMB, c.mb);
        const std::vector<std::string> log = SessionLog ? *SessionLog : std::vector<std::string>{};
        const bool logged = std::any_of(log.begin(), log.end(), [](const std::string& line) {
            return line.find("MaxDownloadMB") != std::string::npos && line.find("4096") != std::string::npos;
        });
        // A setting that is not there is no mistake to tell of at every start; one that is wrong is.
        const bool wrong = c.mb == 4096 && *c.line != '\0';
        EXPECT_EQ(logged, wrong)
            << "the session log should say why the default is used only for a wrong value";
    }
}

// A record is read back as written; one written before records kept the served date reads as a
// record without it (nothing to validate a range with), and one with anything else is no record.
TEST_F(ResumeTest, APartsRecordReadsBackAsWritten) {
    const std::string url = Url();
    const std::string head = "hentraEn-part 1\nurl\t" + url + "\nmodified\t1713188700\nsize\t200000\n";
    const struct {
        const char* name;
        std::string text;
        std::optional<PartVersion> read;
    } cases[] = {
        {"with the served date", head + "served\t1713195900\n", PartVersion{url, Dated1, Size, 1713195900}},
        {"written without it", head, PartVersion{url, Dated1, Size}},
        {"an unreadable served date", head + "served\tsoon\n", std::nullopt},
        {"a line after it", head + "served\t1713195900\nmore\t1\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorld::WriteFile("dunka.exe.part.version", c.text);
        EXPECT_EQ(ReadPartVersion("dunka.exe.part"), c.read);
    }
    RecordPartVersion("dunka.exe.part", {url, Dated1, Size, Dated1 + 1});
    EXPECT_EQ(ReadPartVersion("dunka.exe.part"), (PartVersion{url, Dated1, Size, Dated1 + 1}));
    RecordPartVersion("dunka.exe.part", {url, Dated1, Size});
    EXPECT_EQ(ReadPartVersion("dunka.exe.part"), (PartVersion{url, Dated1, Size}));
}

// The decision alone, for what the download tests cannot reach by a cut: every state of part,
// record and server version.
TEST(WhereToResume, GoesOnOnlyFromABeginningOfTheVersionTheServerNamesNow) {
    const PartVersion now{"http://h/ftp/64/a.exe", Dated1, 1000};
    const PartVersion unsized{now.Url, Dated1, -1};
    // What the part's record holds of the same version: the Date of the answer its bytes came in.
    const PartVersion served{now.Url, Dated1, 1000, Dated1 + 1};
    const PartVersion servedUnsized{now.Url, Dated1, -1, Dated1 + 1};
    const struct {
        const char* name;
        std::optional<std::int64_t> kept;
        std::optional<PartVersion> recorded;
        std::optional<PartVersion> current;
        bool listed;
        std::int64_t from;
    } cases[] = {
        {"the same version", 600, served, now, false, 600},
        {"the same version, served a minute later", 600, PartVersion{now.Url, Dated1, 1000, Dated1 + 60}, now,
         false, 600},
        // Within the second of its answer a date validates nothing: the file may have changed
        // again in that second.
        {"the same version, served in its second", 600, PartVersion{now.Url, Dated1, 1000, Dated1}, now,
         false, 0},
        {"the same version, served before its date", 600, PartVersion{now.Url, Dated1, 1000, Dated1 - 60},
         now, false, 0},
        {"the same version, no served date (an older record)", 600, now, now, false, 0},
        {"listed, the same version", 600, now, now, true, 600},
        {"listed, no record", 600, std::nullopt, now, true, 600},
        {"no record", 600, std::nullopt, now, false, 0},
        {"no part", std::nullopt, served, now, false, 0},
        {"an empty part", 0, now, now, true, 0},
        {"a whole part", 1000, now, now, true, 0},
        {"a part longer than the file", 1001, now, now, true, 0},
        {"another date", 600, PartVersion{now.Url, Dated2, 1000}, now, true, 0},
        {"another size", 600, PartVersion{now.Url, Dated1, 999, Dated1 + 1}, now, false, 0},
        {"another URL (the other folder)", 600, PartVersion{"http://h/ftp/a.exe", Dated1, 1000}, now, true,
         0},
        {"the server names no date", 600, served, std::nullopt, false, 0},
        {"no size on either side", 600, servedUnsized, unsized, false, 600},
    };
    for (const auto& c : cases) {
        const ResumePoint point = WhereToResume(c.kept, c.recorded, c.current, c.listed);
        EXPECT_EQ(point.From, c.from) << c.name;
        EXPECT_EQ(point.IfRange, c.from > 0 ? std::optional<std::int64_t>(Dated1) : std::nullopt) << c.name;
    }
}

} // namespace
