// The refresh and the downloads against a server folder's signed catalogue: one round trip and no
// HEAD when the catalogue can be trusted; the HEADs, and a plain notice, when it cannot (the
// freeze-attack alarm); and a download whose bytes are not what the catalogue lists is refused.
#include "app/update.h"
#include "download/CatalogueFetch.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "download/PartVersion.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/ServerCatalogue.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/ShowMainWindow.h"
#include "tests/fixtures/SilentPort.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QLabel>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sodium.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

const std::time_t ServerTime = 1713188700; // 15 April 2024, 13:45 UTC
const std::time_t Older = ServerTime - 3600;
const std::time_t SignedAt = ServerTime + 600; // when the maker signed the server's builds

std::string Body(const std::string& name, int build) {
    return name + " build " + std::to_string(build);
}

platform::CatalogueEntry EntryFor(const std::string& bytes, std::time_t modified) {
    platform::CatalogueEntry entry{
        .Size = static_cast<std::int64_t>(bytes.size()), .Modified = modified, .Signed = SignedAt};
    crypto_generichash(entry.Hash.data(), entry.Hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return entry;
}

// Three programs beside the test program (one older than the server's), a server that has them in
// its 64-bit folder, and a maker's key that the settings trust.
class CatalogueTest : public testing::Test {
protected:
    void SetUp() override {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        URL32 = server.Origin() + "/ftp/";
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
        key = MakeMinisignKey(world.Root + "/maker");
        LoadTrustedKeys("", key.Public);
        for (const std::string name : {"Ledv11.exe", "Vokta.exe", "spora.exe"}) {
            server.Serve("/ftp/64/" + name, {Body(name, 2), ServerTime});
            catalogue.Files[name] = EntryFor(Body(name, 2), ServerTime);
            // Ledv11.exe is an older build of another size; the others are current.
            Place(name, name == "Ledv11.exe" ? Body(name, 1) + " (old)" : Body(name, 2),
                  name == "Ledv11.exe" ? Older : ServerTime);
        }
        catalogue.Folder = "ftp/64/";
    }
    void TearDown() override {
        platform::ShiftClockForTests(0);
        DownloadReadTimeout = 15000;
        StopDownloadUnit();
        form.reset();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        for (const std::string& path : placed)
            fs::remove(path);
        LoadTrustedKeys("", "");
    }
    void Place(const std::string& name, const std::string& bytes, std::time_t modified) {
        const std::string path = platform::ExecutableFolder() + name;
        placed.push_back(path);
        TempWorld::WriteFile(path, bytes);
        const utimbuf times{modified, modified};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }
    // Serves text as the folder's catalogue, signed (unless signedAs is empty) with a trusted
    // comment naming signedAs, made at signedAt and expiring at expires.
    void Publish(const std::string& text, const std::string& signedAs, std::time_t signedAt,
                 std::time_t expires) {
        server.Serve("/ftp/64/catalogue.txt", {text, ServerTime});
        server.Remove("/ftp/64/catalogue.txt.minisig");
        if (signedAs.empty()) return;
        const std::string file = world.Root + "/signing/catalogue.txt";
        TempWorld::WriteFile(file, text);
        const std::string comment =
            TrustedComment(signedAt, signedAs) + "\texpires:" + std::to_string(expires);
        server.Serve("/ftp/64/catalogue.txt.minisig", {MinisignSign(file, key, {"-t", comment}), ServerTime});
    }
    // The folder's catalogue as it stands in `catalogue`, signed now and valid for a day.
    void PublishCatalogue() {
        const std::time_t now = std::time(nullptr);
        Publish(platform::WriteCatalogue(catalogue), "ftp/64/catalogue.txt", now, now + 86400);
    }
    void WithdrawCatalogue() {
        server.Remove("/ftp/64/catalogue.txt");
        server.Remove("/ftp/64/catalogue.txt.minisig");
    }
    // NAME.minisig for bytes as the 64-bit folder's name, made by the maker at signedAt.
    std::string SignFile(const std::string& name, const std::string& bytes, std::time_t signedAt) {
        const std::string file = world.Root + "/signing/" + name;
        TempWorld::WriteFile(file, bytes);
        return MinisignSign(file, key, {"-t", TrustedComment(signedAt, "ftp/64/" + name)});
    }
    // The signature of text as the 64-bit folder's catalogue, made at signedAt.
    std::string SignCatalogue(const std::string& text, std::time_t signedAt, std::time_t expires) {
        const std::string file = world.Root + "/signing/catalogue.txt";
        TempWorld::WriteFile(file, text);
        return MinisignSign(file, key,
                            {"-t", TrustedComment(signedAt, "ftp/64/catalogue.txt") +
                                       "\texpires:" + std::to_string(expires)});
    }
    // Serves bytes as the 64-bit folder's name, with NAME.minisig made by the maker at signedAt,
    // and lists them so in `catalogue` (published by PublishCatalogue).
    void ServeBuild(const std::string& name, const std::string& bytes, std::time_t signedAt) {
        server.Serve("/ftp/64/" + name, {bytes, ServerTime});
        server.Serve("/ftp/64/" + name + ".minisig", {SignFile(name, bytes, signedAt), ServerTime});
        catalogue.Files[name] = EntryFor(bytes, ServerTime);
        catalogue.Files[name].Signed = signedAt;
    }
    // The requests as sent, query strings included, the digits of a "fresh=" left out
    // ("GET /ftp/64/a.exe?slot=N&fresh=").
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const ReceivedRequest& request : server.ReceivedRequests()) {
            std::string target = request.Method + " " + request.Target;
            if (const auto fresh = target.find("fresh="); fresh != std::string::npos)
                target.resize(fresh + 6);
            targets.push_back(target);
        }
        return targets;
    }
    // The clock of the program moved to instant (seconds since 1970).
    static void ClockAt(std::int64_t instant) {
        platform::ShiftClockForTests(instant - static_cast<std::int64_t>(std::time(nullptr)));
    }
    // The next snapshot slot (the minutes since 1970, divided by 5) begins at 300 times it; a test
    // that moves the clock into it never straddles a slot's end.
    static std::int64_t NextSlot() { return static_cast<std::int64_t>(std::time(nullptr)) / 300 + 1; }
    void Refresh() {
        if (!form) form.reset(CreateForm<TUpdateForm>());
        server.ClearRequests();
        form->UpdateStatus(form.get());
        RunUntil([&] { return !form->Refreshing(); });
    }
    std::string Status(const char* name) const {
        return form->RowOf(RowNamed(name)).Status->text().toStdString();
    }
    std::string Notice() const {
        return form->CatalogueNotice->isVisibleTo(form.get()) ? form->CatalogueNotice->text().toStdString()
                                                              : "";
    }

    RecordingUi ui;
    TempWorld world;
    TestServer server;
    MinisignKey key;
    platform::ServerCatalogue catalogue;
    std::unique_ptr<TUpdateForm> form;
    std::vector<std::string> placed;
};

const std::vector<std::string> CatalogueOnly{"GET /ftp/64/catalogue.txt",
                                             "GET /ftp/64/catalogue.txt.minisig"};
const std::vector<std::string> ThenHeads{"GET /ftp/64/catalogue.txt", "GET /ftp/64/catalogue.txt.minisig",
                                         "HEAD /ftp/64/Ledv11.exe", "HEAD /ftp/64/Vokta.exe",
                                         "HEAD /ftp/64/spora.exe"};
// What a cache could explain (a pair that does not verify, expired, older than one accepted) is
// asked for once more past every cache before the HEADs.
const std::vector<std::string> AskedTwiceThenHeads{
    "GET /ftp/64/catalogue.txt", "GET /ftp/64/catalogue.txt.minisig",
    "GET /ftp/64/catalogue.txt", "GET /ftp/64/catalogue.txt.minisig",
    "HEAD /ftp/64/Ledv11.exe",   "HEAD /ftp/64/Vokta.exe",
    "HEAD /ftp/64/spora.exe"};
const char* const Unverified = "The server's catalogue could not be verified; statuses may be out of date";
// With trusted keys the folder's key list is asked for with the catalogue; none is published here.
const std::vector<std::string> KeyList{"GET /ftp/64/keys.txt", "GET /ftp/64/keys.txt.minisig"};

std::vector<std::string> WithKeyList(std::vector<std::string> requests) {
    requests.insert(requests.end(), KeyList.begin(), KeyList.end());
    return requests;
}

TEST_F(CatalogueTest, EachStateOfTheCatalogueGivesItsRequestsStatusesAndNotice) {
    const std::time_t now = std::time(nullptr);
    const std::string text = platform::WriteCatalogue(catalogue);
    std::string altered = text;
    altered.replace(altered.find("Vokta.exe\t") + 10, 2, "99");
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::vector<std::string> requests;
        std::string notice;
    } cases[] = {
        {"valid", [&] { Publish(text, "ftp/64/catalogue.txt", now, now + 86400); },
         WithKeyList(CatalogueOnly), ""},
        {"one line altered",
         [&] {
             Publish(text, "ftp/64/catalogue.txt", now, now + 86400);
             server.Serve("/ftp/64/catalogue.txt", {altered, ServerTime});
         },
         WithKeyList(AskedTwiceThenHeads), Unverified},
        {"signed for the other folder", [&] { Publish(text, "ftp/catalogue.txt", now, now + 86400); },
         WithKeyList(ThenHeads), Unverified},
        {"expired", [&] { Publish(text, "ftp/64/catalogue.txt", now - 7200, now - 3600); },
         WithKeyList(AskedTwiceThenHeads), ExpiredCatalogueNotice(now - 3600)},
        {"older than the last accepted",
         [&] {
             Publish(text, "ftp/64/catalogue.txt", now - 100, now + 86400);
             RecordAcceptedSignature("ftp/64/catalogue.txt", now);
         },
         WithKeyList(AskedTwiceThenHeads),
         "The server's catalogue is older than one accepted before; statuses may be out of date"},
        {"missing",
         [&] {
             server.Remove("/ftp/64/catalogue.txt");
             server.Remove("/ftp/64/catalogue.txt.minisig");
         },
         WithKeyList(ThenHeads), ""},
        {"garbage", [&] { Publish("hello\n", "ftp/64/catalogue.txt", now, now + 86400); },
         WithKeyList(ThenHeads), "The server's catalogue cannot be read; statuses may be out of date"},
        {"unsigned while keys are configured", [&] { Publish(text, "", now, now); }, WithKeyList(ThenHeads),
         Unverified},
        // Without keys nothing is verified, but the expiry is read all the same.
        {"no keys",
         [&] {
             LoadTrustedKeys("", "");
             Publish(text, "ftp/64/catalogue.txt", now, now + 86400);
         },
         CatalogueOnly, ""},
        {"no keys, expired",
         [&] {
             LoadTrustedKeys("", "");
             Publish(text, "ftp/64/catalogue.txt", now - 7200, now - 3600);
         },
         AskedTwiceThenHeads, ExpiredCatalogueNotice(now - 3600)},
        {"no keys, no signature to date it",
         [&] {
             LoadTrustedKeys("", "");
             Publish(text, "", now, now);
         },
         ThenHeads, ""},
    };
    for (const auto& c : cases) {
        LoadTrustedKeys("", key.Public);
        {
            const SettingsSectionScope scope("SIGNATURES");
            WriteSettingString("ftp%2F64%2Fcatalogue.txt", "");
        }
        // Each state as a folder's first refresh meets it: the catalogue first.
        {
            const SettingsSectionScope scope("CATALOGUES");
            WriteSettingString(ExactSettingsKey(URL64), "");
        }
        c.prepare();
        Refresh();
        EXPECT_EQ(Sorted(server.Requests()), Sorted(c.requests)) << c.name;
        EXPECT_EQ(Status("Ledv11.exe"), "New version!") << c.name;
        EXPECT_EQ(Status("Vokta.exe"), "Updated") << c.name;
        EXPECT_EQ(Status("Mennly.exe"), "Not downloaded") << c.name;
        EXPECT_EQ(Notice(), c.notice) << c.name;
    }
    EXPECT_TRUE(ui.Messages.empty());
}

// With a trusted catalogue a download asks for the body alone; bytes other than the listed ones
// are refused, the old file kept.
TEST_F(CatalogueTest, DownloadsAreCheckedAgainstTheCatalogue) {
    const std::time_t now = std::time(nullptr);
    catalogue.Files["dunka.exe"] = EntryFor(Body("dunka.exe", 2), ServerTime);
    catalogue.Files["regna.exe"] = EntryFor("what the maker published", ServerTime);
    server.Serve("/ftp/64/dunka.exe", {Body("dunka.exe", 2), ServerTime});
    server.Serve("/ftp/64/regna.exe", {"what a mirror serves instead", ServerTime});
    Publish(platform::WriteCatalogue(catalogue), "ftp/64/catalogue.txt", now, now + 86400);
    Refresh();

    server.ClearRequests();
    EXPECT_TRUE(AwaitDownloadProgram("dunka.exe", false, false));
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /ftp/64/dunka.exe"});
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), Body("dunka.exe", 2));
    EXPECT_EQ(platform::ModifiedInstant("dunka.exe"), ServerTime);

    TempWorld::WriteFile("regna.exe", "OLD");
    EXPECT_FALSE(AwaitDownloadProgram("regna.exe", false, false));
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + URL64 +
                                                    "regna.exe: does not match the catalogue"});
    EXPECT_EQ(TempWorld::ReadFile("regna.exe"), "OLD");
    EXPECT_FALSE(fs::exists("regna.exe.part"));
}

// One floor per file, whichever path installed it: a build installed through the catalogue and
// then offered through its own signature (the catalogue withheld, or the other way round) is
// replaced only by one signed at the same time or later.
TEST_F(CatalogueTest, TheFloorHoldsAcrossTheTwoPaths) {
    enum class Path { Catalogue, Signature };
    const std::time_t first = SignedAt;
    const struct {
        const char* name;
        Path installedBy;
        Path offeredBy;
        std::time_t offeredAt;
        bool replaced;
    } cases[] = {
        {"catalogue, then an older signed build", Path::Catalogue, Path::Signature, first - 100, false},
        {"catalogue, then the same signing time", Path::Catalogue, Path::Signature, first, true},
        {"catalogue, then a newer signed build", Path::Catalogue, Path::Signature, first + 100, true},
        {"signature, then an older listed build", Path::Signature, Path::Catalogue, first - 100, false},
        {"signature, then the same signing time", Path::Signature, Path::Catalogue, first, true},
        {"signature, then a newer listed build", Path::Signature, Path::Catalogue, first + 100, true},
    };
    const auto offer = [&](Path path) {
        if (path == Path::Catalogue)
            PublishCatalogue();
        else
            WithdrawCatalogue();
        Refresh();
    };
    for (const auto& c : cases) {
        fs::remove("dunka.exe");
        {
            const SettingsSectionScope scope("SIGNATURES");
            WriteSettingString("ftp%2F64%2Fdunka.exe", "");
        }
        ui.Messages.clear();
        ServeBuild("dunka.exe", Body("dunka.exe", 2), first);
        offer(c.installedBy);
        ASSERT_TRUE(AwaitDownloadProgram("dunka.exe", false, false)) << c.name;
        EXPECT_EQ(LastAcceptedSignature("ftp/64/dunka.exe"), first)
            << c.name << ": the floor was not recorded";

        const std::string offered = Body("dunka.exe", 3) + " of another size";
        ServeBuild("dunka.exe", offered, c.offeredAt);
        offer(c.offeredBy);
        EXPECT_EQ(AwaitDownloadProgram("dunka.exe", false, false), c.replaced) << c.name;
        EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), c.replaced ? offered : Body("dunka.exe", 2)) << c.name;
        EXPECT_EQ(ui.Messages, c.replaced
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"Error downloading: " + URL64 +
                                                              "dunka.exe: older than the installed version"})
            << c.name;
        EXPECT_EQ(LastAcceptedSignature("ftp/64/dunka.exe"), c.replaced ? c.offeredAt : first) << c.name;
    }
}

// What a hostile or broken server can do on the catalogue's path, one row per way through it.
TEST_F(CatalogueTest, AHostileServerCannotSteerTheCataloguePath) {
    using Fault = ServedFile::Fault;
    const std::string listed(3000, 'L');
    const struct {
        const char* name;
        std::function<void()> prepare; // after the listed dunka.exe is published and refreshed
        bool installed;
        std::string reason; // what the message says after the URL, when refused
        bool partLeft;      // a dunka.exe.part stays (never more than the listed bytes)
    } cases[] = {
        {"the listed bytes", [] {}, true, "", false},
        {"a longer Content-Length than listed",
         [&] {
             server.Serve("/ftp/64/dunka.exe", {listed + "and more", ServerTime});
         },
         false, "does not match the catalogue", false},
        {"a body that never ends",
         [&] {
             server.Serve("/ftp/64/dunka.exe", {listed, ServerTime, Fault::ChunkedEndless});
         },
         false, "does not match the catalogue", true},
        {"a shorter body, properly ended",
         [&] {
             server.Serve("/ftp/64/dunka.exe", {listed.substr(1), ServerTime, Fault::Chunked});
         },
         false, "does not match the catalogue", false},
        {"not found",
         [&] {
             server.Serve("/ftp/64/dunka.exe", {listed, ServerTime, Fault::NotFound});
         },
         false, "", false},
    };
    for (const auto& c : cases) {
        TempWorld::WriteFile("dunka.exe", "OLD");
        fs::remove("dunka.exe.part");
        ui.Messages.clear();
        ServeBuild("dunka.exe", listed, SignedAt);
        PublishCatalogue();
        Refresh();
        c.prepare();
        EXPECT_EQ(AwaitDownloadProgram("dunka.exe", false, false), c.installed) << c.name;
        EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), c.installed ? listed : "OLD") << c.name;
        if (!c.installed) {
            EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + URL64 + "dunka.exe" +
                                                            (c.reason.empty() ? "" : ": " + c.reason)})
                << c.name;
        }
        EXPECT_EQ(fs::exists("dunka.exe.part"), c.partLeft) << c.name;
        if (c.partLeft) {
            EXPECT_LE(fs::file_size("dunka.exe.part"), listed.size())
                << c.name << ": more than listed was written";
        }
    }
}

// "No longer offers its catalogue" is what the server said after one was accepted before: a 404,
// or another error status. A server that could not be asked at all (a refused connection, no
// answer in time) said nothing of its catalogue: no notice, and the session log keeps why.
TEST_F(CatalogueTest, OnlyAServerThatAnswersNoLongerOffersItsCatalogue) {
    const std::string vanished = "The server no longer offers its catalogue; statuses may be out of date";
    std::string refused;
    {
        TestServer gone;
        refused = gone.Origin() + "/ftp/64/";
    }
    const SilentPort silent;
    DownloadReadTimeout = 500;
    const struct {
        const char* name;
        std::string folder;
        ServedFile::Fault fault;
        std::string notice;
    } cases[] = {
        {"404", URL64, ServedFile::Fault::NotFound, vanished},
        {"500", URL64, ServedFile::Fault::ServerError, vanished},
        {"refused", refused, ServedFile::Fault::None, ""},
        {"no answer", silent.Origin() + "/ftp/64/", ServedFile::Fault::None, ""},
    };
    LogToFileFlag = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordAcceptedSignature("ftp/64/catalogue.txt", std::time(nullptr) - 60);
        server.Serve("/ftp/64/catalogue.txt", {"", ServerTime, c.fault});
        BaseURL = c.folder;
        if (SessionLog) SessionLog->clear();
        Refresh();
        EXPECT_EQ(Notice(), c.notice);
        if (!c.notice.empty()) continue;
        const std::vector<std::string> log = SessionLog ? *SessionLog : std::vector<std::string>{};
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find("Catalogue of ftp/64/ not fetched: ") != std::string::npos &&
                   line.find(c.folder + "catalogue.txt") != std::string::npos;
        })) << testing::PrintToString(log);
    }
}

// A catalogue whose time cannot be recorded is not used: its floor would not hold.
TEST_F(CatalogueTest, ACatalogueWhoseTimeCannotBeRecordedIsNotUsed) {
    PublishCatalogue();
    fs::permissions(world.WorkDir + "/kveldor.ini", fs::perms::owner_read | fs::perms::group_read);
    Refresh();
    EXPECT_EQ(Sorted(server.Requests()), Sorted(WithKeyList(ThenHeads)));
    EXPECT_EQ(Status("Ledv11.exe"), "New version!");
    EXPECT_EQ(Status("Vokta.exe"), "Updated");
}

// The catalogue judges only until it expires, also in a window left open past that moment: then
// the maker's next build, which the old list does not know, comes in through its own signature.
TEST_F(CatalogueTest, AnExpiredCatalogueNoLongerJudgesDownloads) {
    const std::time_t now = std::time(nullptr);
    ServeBuild("dunka.exe", Body("dunka.exe", 2), SignedAt);
    Publish(platform::WriteCatalogue(catalogue), "ftp/64/catalogue.txt", now, now + 3600);
    Refresh();
    const std::string next = Body("dunka.exe", 3) + ", the maker's next build";
    ServeBuild("dunka.exe", next, SignedAt + 100);

    platform::ShiftClockForTests(7200);
    server.ClearRequests();
    EXPECT_TRUE(AwaitDownloadProgram("dunka.exe", false, false));
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), next);
    EXPECT_TRUE(ui.Messages.empty());
    EXPECT_NE(std::find(server.Requests().begin(), server.Requests().end(), "GET /ftp/64/dunka.exe.minisig"),
              server.Requests().end())
        << "not checked against its own signature";
}

// A present program the catalogue does not list is asked by HEAD, and downloaded and checked the
// per-file way, as in a folder without a catalogue.
TEST_F(CatalogueTest, AProgramTheCatalogueDoesNotListIsAskedByHead) {
    catalogue.Files.erase("spora.exe");
    Place("spora.exe", Body("spora.exe", 1), Older);
    ServeBuild("spora.exe", Body("spora.exe", 2), SignedAt);
    catalogue.Files.erase("spora.exe"); // ServeBuild listed it again
    PublishCatalogue();
    Refresh();
    EXPECT_EQ(Sorted(server.Requests()),
              Sorted(WithKeyList({"GET /ftp/64/catalogue.txt", "GET /ftp/64/catalogue.txt.minisig",
                                  "HEAD /ftp/64/spora.exe"})));
    EXPECT_EQ(Status("spora.exe"), "New version!");
    EXPECT_EQ(Status("Vokta.exe"), "Updated");
    EXPECT_EQ(Notice(), "");

    server.ClearRequests();
    EXPECT_TRUE(AwaitDownloadProgram("spora.exe", false, false));
    EXPECT_EQ(TempWorld::ReadFile("spora.exe"), Body("spora.exe", 2));
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"HEAD /ftp/64/spora.exe", "GET /ftp/64/spora.exe",
                                                           "GET /ftp/64/spora.exe.minisig"}));
    EXPECT_EQ(LastAcceptedSignature("ftp/64/spora.exe"), SignedAt);
}

// A cache that ignores "no-cache" (or whose entries for a file and its signature expire apart)
// can hand out an older copy: what it can explain is asked once more with a query no cache has
// seen, and only what fails again is refused. Here Body is the cache's copy and OriginBody the
// server's, which only a request with a query string reaches.
TEST_F(CatalogueTest, WhatAStaleCacheCanExplainIsAskedOnceMorePastIt) {
    const std::string build2 = Body("dunka.exe", 2);
    const std::string build3 = Body("dunka.exe", 3) + ", published since";
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool installed;
        std::string reason; // when refused
        long freshRequests; // asked with a query no cache has seen
    } cases[] = {
        {"the cache holds the older build of a listed file",
         [&] {
             ServeBuild("dunka.exe", build3, SignedAt + 100);
             PublishCatalogue();
             server.Serve("/ftp/64/dunka.exe",
                          {.Body = build2, .LastModified = ServerTime, .OriginBody = build3});
         },
         true, "", 1},
        {"the listed file is wrong past the cache too",
         [&] {
             ServeBuild("dunka.exe", build3, SignedAt + 100);
             PublishCatalogue();
             server.Serve("/ftp/64/dunka.exe", {build2, ServerTime});
         },
         false, "does not match the catalogue", 1},
        {"the cache holds the older signature (no catalogue)",
         [&] {
             WithdrawCatalogue();
             ServeBuild("dunka.exe", build3, SignedAt + 100);
             server.Serve("/ftp/64/dunka.exe.minisig",
                          {.Body = SignFile("dunka.exe", build2, SignedAt),
                           .LastModified = ServerTime,
                           .OriginBody = SignFile("dunka.exe", build3, SignedAt + 100)});
         },
         true, "", 3},
        {"the signature is wrong past the cache too (no catalogue)",
         [&] {
             WithdrawCatalogue();
             ServeBuild("dunka.exe", build3, SignedAt + 100);
             server.Serve("/ftp/64/dunka.exe.minisig", {SignFile("dunka.exe", build2, SignedAt), ServerTime});
         },
         false, "signature does not match", 3},
    };
    const std::int64_t slot = NextSlot();
    ClockAt(slot * 300 + 10);
    const std::string query = "?slot=" + std::to_string(slot);
    for (const auto& c : cases) {
        TempWorld::WriteFile("dunka.exe", "OLD");
        ui.Messages.clear();
        c.prepare();
        Refresh();
        server.ClearRequests();
        EXPECT_EQ(AwaitDownloadProgram("dunka.exe", false, false), c.installed) << c.name;
        EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), c.installed ? build3 : "OLD") << c.name;
        EXPECT_EQ(ui.Messages, c.installed ? std::vector<std::string>{}
                                           : std::vector<std::string>{"Error downloading: " + URL64 +
                                                                      "dunka.exe: " + c.reason})
            << c.name;
        // The retry keeps the run's slot, its own "fresh=" beside it.
        const auto requests = Targets();
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const std::string& r) { return r.ends_with(query + "&fresh="); }),
                  c.freshRequests)
            << c.name << ": " << testing::PrintToString(requests);
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const std::string& r) { return r.ends_with(query); }),
                  static_cast<long>(requests.size()) - c.freshRequests)
            << c.name << ": " << testing::PrintToString(requests);
    }
}

// A catalogue pair that a cache kept from an older publish is asked for once more past the cache
// before the window says it is older than one accepted before.
TEST_F(CatalogueTest, AStaleCataloguePairIsAskedOnceMorePastTheCache) {
    const std::time_t now = std::time(nullptr);
    const std::string text = platform::WriteCatalogue(catalogue);
    const std::string accepted = SignCatalogue(text, now, now + 86400);
    const std::string older = SignCatalogue(text, now - 600, now + 86400);
    const struct {
        const char* name;
        std::string origin; // the signature past the cache
        std::vector<std::string> requests;
        std::string notice;
    } cases[] = {
        {"the server has the pair accepted before", accepted, CatalogueOnly, ""},
        {"the server has the older pair too", older, ThenHeads,
         "The server's catalogue is older than one accepted before; statuses may be out of date"},
    };
    const std::int64_t slot = NextSlot();
    ClockAt(slot * 300 + 10);
    const std::string query = "?slot=" + std::to_string(slot);
    for (const auto& c : cases) {
        server.Serve("/ftp/64/catalogue.txt", {text, ServerTime});
        server.Serve("/ftp/64/catalogue.txt.minisig", {accepted, ServerTime});
        Refresh();
        ASSERT_EQ(Notice(), "") << c.name;
        server.Serve("/ftp/64/catalogue.txt.minisig",
                     {.Body = older, .LastModified = ServerTime, .OriginBody = c.origin});
        Refresh();
        std::vector<std::string> expected;
        for (const std::string& request : CatalogueOnly)
            expected.insert(expected.end(), {request + query, request + query + "&fresh="});
        // The key list, missing, is asked for once.
        for (const std::string& request : KeyList)
            expected.push_back(request + query);
        for (auto head = c.requests.begin() + 2; head != c.requests.end(); ++head)
            expected.push_back(*head + query);
        EXPECT_EQ(Sorted(Targets()), Sorted(expected)) << c.name;
        EXPECT_EQ(Notice(), c.notice) << c.name;
        EXPECT_EQ(Status("Ledv11.exe"), "New version!") << c.name;
    }
}

// One run, one snapshot: every request of a refresh and of the download that follows from it (the
// catalogue's, the HEADs, the program's GET and its signature) carries the slot the refresh began
// in, so a cache that ignores "no-cache" answers them all from copies of one moment, at most a slot
// old. The next refresh takes the slot it begins in; a download keeps its refresh's slot for one
// slot's length, and after that takes its own.
TEST_F(CatalogueTest, EveryRequestOfARunCarriesTheSlotItBeganIn) {
    WithdrawCatalogue();
    ServeBuild("dunka.exe", Body("dunka.exe", 2), SignedAt);
    const std::int64_t slot = NextSlot();
    const std::int64_t start = slot * 300;
    const struct {
        const char* name;
        std::int64_t refreshAt;
        std::int64_t downloadAt;
        std::int64_t refreshSlot;  // what every request of the refresh carries
        std::int64_t downloadSlot; // and of the download
    } cases[] = {
        {"a refresh and the download from what it showed", start + 10, start + 20, slot, slot},
        {"a run started in the next slot", start + 310, start + 320, slot + 1, slot + 1},
        {"a download in the next slot, a minute after the refresh", start + 550, start + 650, slot + 1,
         slot + 1},
        {"a download more than a slot after the refresh", start + 910, start + 1220, slot + 3, slot + 4},
    };
    const std::vector<std::string> refreshed{"GET /ftp/64/catalogue.txt", "HEAD /ftp/64/Ledv11.exe",
                                             "HEAD /ftp/64/Vokta.exe", "HEAD /ftp/64/spora.exe"};
    const std::vector<std::string> downloaded{"HEAD /ftp/64/dunka.exe", "GET /ftp/64/dunka.exe",
                                              "GET /ftp/64/dunka.exe.minisig"};
    for (const auto& c : cases) {
        TempWorld::WriteFile("dunka.exe", "OLD");
        ClockAt(c.refreshAt);
        Refresh();
        const auto refresh = Targets();
        server.ClearRequests();
        ClockAt(c.downloadAt);
        EXPECT_TRUE(AwaitDownloadProgram("dunka.exe", false, false)) << c.name;
        const std::string refreshQuery = "?slot=" + std::to_string(c.refreshSlot);
        for (const std::string& request : refreshed)
            EXPECT_NE(std::find(refresh.begin(), refresh.end(), request + refreshQuery), refresh.end())
                << c.name << ": no " << request << refreshQuery << " in " << testing::PrintToString(refresh);
        EXPECT_TRUE(std::all_of(refresh.begin(), refresh.end(),
                                [&](const std::string& r) { return r.ends_with(refreshQuery); }))
            << c.name << ": " << testing::PrintToString(refresh);
        std::vector<std::string> expected;
        for (const std::string& request : downloaded)
            expected.push_back(request + "?slot=" + std::to_string(c.downloadSlot));
        EXPECT_EQ(Targets(), expected) << c.name;
    }
}

// A run forced with "-f" asks the server itself: one "fresh=" no cache has seen, the same for all
// its requests, beside the slot.
TEST_F(CatalogueTest, AForcedRunPassesEveryCacheAndAGivenUrlOutsideTheFoldersCarriesNoSlot) {
    WithdrawCatalogue();
    ServeBuild("dunka.exe", Body("dunka.exe", 2), SignedAt);
    const std::int64_t slot = NextSlot();
    ClockAt(slot * 300 + 10);
    TempWorld::WriteFile("dunka.exe", Body("dunka.exe", 2));
    platform::SetCommandLine({"dunka.exe", "-f"});
    Refresh();
    EXPECT_TRUE(AwaitDownloadProgram("dunka.exe", false, false));
    platform::SetCommandLine({});
    const auto forced = server.ReceivedRequests();
    ASSERT_FALSE(forced.empty());
    const std::string query = forced.front().Target.substr(forced.front().Target.find('?'));
    EXPECT_TRUE(query.starts_with("?slot=" + std::to_string(slot) + "&fresh=")) << query;
    for (const ReceivedRequest& request : forced)
        EXPECT_TRUE(request.Target.ends_with(query))
            << request.Method << " " << request.Target << " beside " << query;

    // The download window's repeat asks for a file of the folder in the snapshot of the run it
    // repeats; any other URL is asked for as given.
    const std::string other = server.Origin() + "/elsewhere/dunka.exe";
    server.Serve("/elsewhere/dunka.exe", {Body("dunka.exe", 2), ServerTime});
    server.Serve("/elsewhere/dunka.exe.minisig",
                 {SignFile("dunka.exe", Body("dunka.exe", 2), SignedAt), ServerTime});
    const struct {
        std::string url;
        std::string query;
    } typed[] = {{URL64 + "dunka.exe", query}, {other, ""}};
    for (const auto& c : typed) {
        server.ClearRequests();
        AwaitDownloadToFile("dunka.exe", c.url);
        const auto requests = server.ReceivedRequests();
        ASSERT_FALSE(requests.empty()) << c.url;
        for (const ReceivedRequest& request : requests)
            EXPECT_EQ(request.Target, request.Path + c.query) << c.url;
    }
}

// The slot picks a copy, it names nothing: the signed name, the part's record, the floor's key and
// the user's message are the file's, as without it.
TEST_F(CatalogueTest, TheSlotIsPartOfNoName) {
    WithdrawCatalogue();
    const std::string build = Body("dunka.exe", 2) + std::string(4000, 'x');
    ServeBuild("dunka.exe", build, SignedAt);
    ClockAt(NextSlot() * 300 + 10);
    TempWorld::WriteFile("dunka.exe", "OLD");
    server.Serve("/ftp/64/dunka.exe", {.Body = build, .LastModified = ServerTime, .CutAt = 1000});
    Refresh();
    EXPECT_FALSE(AwaitDownloadProgram("dunka.exe", false, false));
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + URL64 + "dunka.exe"});
    const auto record = ReadPartVersion("dunka.exe.part");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Url, URL64 + "dunka.exe");

    server.Serve("/ftp/64/dunka.exe", {build, ServerTime});
    EXPECT_TRUE(AwaitDownloadProgram("dunka.exe", false, false));
    EXPECT_EQ(TempWorld::ReadFile("dunka.exe"), build);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/dunka.exe"), SignedAt);
}

} // namespace
