// When a refresh sends its HEADs, by what the folder's last refresh found: after the catalogue
// (found one, or never asked), or with it (found none); and that a usable catalogue stays the truth
// above every HEAD, whenever the HEAD's answer comes.
#include "download/CatalogueFetch.h"
#include "download/CatalogueRecord.h"
#include "download/HttpDownload.h"
#include "download/Verification.h"
#include "platform/IniFile.h"
#include "platform/ServerCatalogue.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <map>
#include <sodium.h>
#include <utime.h>

namespace {

const std::time_t ServerTime = 1713188700; // 15 April 2024, 13:45 UTC
const std::time_t Older = ServerTime - 3600;

std::string Body(const std::string& name, int build) {
    return name + " build " + std::to_string(build);
}

platform::CatalogueEntry EntryFor(const std::string& bytes) {
    platform::CatalogueEntry entry{
        .Size = static_cast<std::int64_t>(bytes.size()), .Modified = ServerTime, .Signed = ServerTime};
    crypto_generichash(entry.Hash.data(), entry.Hash.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
    return entry;
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

enum class Last { Catalogue, None, Unknown };
enum class Now { Catalogue, Missing, BadSignature };

// The server's HEAD for Vokta.exe: another build, of another size.
const std::string LyingBody = Body("Vokta.exe", 3) + ", another size";

// Three programs in the working folder and a server folder with all three; its catalogue lists
// Ledv11.exe (older here) and Vokta.exe (current here), about which the server's HEAD lies (it
// serves another build), and not spora.exe (current). The settings trust the maker's key.
class RefreshOrderTest : public testing::Test {
protected:
    void SetUp() override {
        TempWorld::WriteFile(settings, "[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
        OpenSettings(settings);
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
        key = MakeMinisignKey(world.Root + "/maker");
        LoadTrustedKeys("", key.Public);
        for (const std::string& name : Files) {
            const bool old = name == "Ledv11.exe";
            TempWorld::WriteFile(name, old ? Body(name, 1) + " (old)" : Body(name, 2));
            const utimbuf times{old ? Older : ServerTime, old ? Older : ServerTime};
            ASSERT_EQ(utime(name.c_str(), &times), 0);
        }
        catalogue.Folder = "ftp/64/";
        catalogue.Files["Ledv11.exe"] = EntryFor(Body("Ledv11.exe", 2));
        catalogue.Files["Vokta.exe"] = EntryFor(Body("Vokta.exe", 2));
    }
    void TearDown() override {
        StopDownloadUnit();
        LoadTrustedKeys("", "");
    }

    // The server folder: the programs, and the catalogue as `now` has it (signed now and valid for
    // a day; missing; or altered after signing). Each request of held ("HEAD /ftp/64/Vokta.exe")
    // is answered only once all of held were asked.
    void ServeFolder(Now now, const std::vector<std::string>& held = {}) {
        const auto serve = [&](const std::string& method, const std::string& path, ServedFile file) {
            if (std::find(held.begin(), held.end(), method + " " + path) != held.end())
                file.AnswerOnceAsked = held;
            server.Serve(path, file);
        };
        for (const std::string& name : Files)
            serve("HEAD", "/ftp/64/" + name, {name == "Vokta.exe" ? LyingBody : Body(name, 2), ServerTime});
        const std::string text = platform::WriteCatalogue(catalogue);
        const std::string file = world.Root + "/signing/catalogue.txt";
        TempWorld::WriteFile(file, text);
        const std::time_t signedAt = std::time(nullptr);
        const std::string comment = TrustedComment(signedAt, "ftp/64/catalogue.txt") +
                                    "\texpires:" + std::to_string(signedAt + 86400);
        ServedFile served{text, ServerTime};
        ServedFile signature{MinisignSign(file, key, {"-t", comment}), ServerTime};
        if (now == Now::Missing) served.Failure = signature.Failure = ServedFile::Fault::NotFound;
        if (now == Now::BadSignature) served.Body.replace(served.Body.find("Vokta.exe\t") + 10, 2, "99");
        serve("GET", "/ftp/64/catalogue.txt", served);
        serve("GET", "/ftp/64/catalogue.txt.minisig", signature);
        // The folder has no key list: the trusted key signs its catalogue directly.
        for (const std::string name : {"keys.txt", "keys.txt.minisig"})
            serve("GET", "/ftp/64/" + name, {"", ServerTime, ServedFile::Fault::NotFound});
    }

    struct Refreshed {
        std::map<std::size_t, std::vector<StatusAnswer>> Answers; // every answer given, per file
        std::string Notice;
        std::size_t StartedAtOnce = 0; // requests out before the event loop ran at all
    };
    Refreshed Refresh(const std::string& folder) {
        Refreshed refreshed;
        bool ended = false;
        server.ClearRequests();
        const auto refresh = RefreshFolder(
            folder, Files,
            [&](std::size_t index, const StatusAnswer& answer) {
                refreshed.Answers[index].push_back(answer);
            },
            [&](const std::string& notice) { refreshed.Notice = notice; }, [&] { ended = true; });
        refreshed.StartedAtOnce = DownloadClient().Pending();
        RunUntil([&] { return ended; });
        return refreshed;
    }
    // What the settings file on disk records for the folder: a start killed after the refresh
    // still finds it there.
    std::string RecordOnDisk(const std::string& folder) const {
        return platform::IniFile::Load(settings).Read("CATALOGUES", ExactSettingsKey(folder)).value_or("");
    }

    const std::vector<std::string> Files{"Ledv11.exe", "Vokta.exe", "spora.exe"};
    RecordingUi ui;
    TempWorld world;
    const std::string settings = world.WorkDir + "/kveldor.ini";
    TestServer server;
    MinisignKey key;
    platform::ServerCatalogue catalogue;
};

const std::string Text = "GET /ftp/64/catalogue.txt";
const std::string Signature = "GET /ftp/64/catalogue.txt.minisig";
const std::vector<std::string> Heads{"HEAD /ftp/64/Ledv11.exe", "HEAD /ftp/64/Vokta.exe",
                                     "HEAD /ftp/64/spora.exe"};
// With trusted keys the folder's key list goes out with the catalogue's first request, whatever
// the order.
const std::vector<std::string> KeyList{"GET /ftp/64/keys.txt", "GET /ftp/64/keys.txt.minisig"};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Which requests go out before the first answer, by what the last refresh found; the statuses,
// where the catalogue wins over a HEAD that disagrees; the notice; and what is recorded after.
TEST_F(RefreshOrderTest, TheLastFindingOrdersTheRequestsAndTheCatalogueStaysTheTruth) {
    const std::string unverified =
        "The server's catalogue could not be verified; statuses may be out of date";
    const std::string vanished = "The server no longer offers its catalogue; statuses may be out of date";
    const std::vector<std::string> pair{Text, Signature};
    const std::vector<std::string> withHeads = Joined({Text}, Heads);
    const std::vector<std::string> unlisted{"HEAD /ftp/64/spora.exe"};
    const struct {
        const char* name;
        Last last;
        Now now;
        std::vector<std::string>
            beforeAnswer;                  // sent before the server answered anything, beside the key list
        std::vector<std::string> requests; // all the refresh sent, beside the key list
        std::string notice;
    } cases[] = {
        {"had one, has it", Last::Catalogue, Now::Catalogue, pair, Joined(pair, unlisted), ""},
        {"had one, now 404", Last::Catalogue, Now::Missing, pair, Joined(pair, Heads), vanished},
        {"had one, now a bad signature", Last::Catalogue, Now::BadSignature, pair,
         Joined(Joined(pair, pair), Heads), unverified},
        // Published since the last refresh: found on this one, beside the HEADs.
        {"had none, has one now", Last::None, Now::Catalogue, withHeads, Joined(pair, Heads), ""},
        // The catalogue's signature is asked only once its text is there.
        {"had none, 404", Last::None, Now::Missing, withHeads, withHeads, ""},
        {"had none, a bad signature", Last::None, Now::BadSignature, withHeads,
         Joined(Joined(pair, pair), Heads), unverified},
        {"never asked, has one", Last::Unknown, Now::Catalogue, pair, Joined(pair, unlisted), ""},
        {"never asked, 404", Last::Unknown, Now::Missing, pair, Joined(pair, Heads), ""},
        {"never asked, a bad signature", Last::Unknown, Now::BadSignature, pair,
         Joined(Joined(pair, pair), Heads), unverified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const SettingsSectionScope scope("CATALOGUES");
            WriteSettingString(ExactSettingsKey(URL64), "");
        }
        {
            const SettingsSectionScope scope("SIGNATURES");
            WriteSettingString("ftp%2F64%2Fcatalogue.txt", "");
        }
        // A folder whose catalogue was accepted before has its floor; the new one is later.
        if (c.last == Last::Catalogue) {
            RecordCatalogueFound(URL64, true);
            RecordAcceptedSignature("ftp/64/catalogue.txt", std::time(nullptr) - 60);
        }
        if (c.last == Last::None) RecordCatalogueFound(URL64, false);
        // Each answer to what should go out at once waits until all of it came: what the client
        // sends only after an answer can never be among it.
        ServeFolder(c.now, Joined(c.beforeAnswer, KeyList));

        const Refreshed refreshed = Refresh(URL64);

        std::vector<std::string> early;
        for (const ReceivedRequest& request : server.ReceivedRequests())
            if (request.AnsweredBefore == 0) early.push_back(request.Method + " " + request.Path);
        EXPECT_EQ(Sorted(early), Sorted(Joined(c.beforeAnswer, KeyList)));
        EXPECT_EQ(refreshed.StartedAtOnce, c.beforeAnswer.size() + KeyList.size());
        EXPECT_EQ(Sorted(server.Requests()), Sorted(Joined(c.requests, KeyList)));

        // Vokta.exe is current by the catalogue, another size by the HEAD.
        const bool fromCatalogue = c.now == Now::Catalogue;
        const std::int64_t voktaSize =
            static_cast<std::int64_t>((fromCatalogue ? Body("Vokta.exe", 2) : LyingBody).size());
        ASSERT_EQ(refreshed.Answers.size(), Files.size());
        for (const auto& [index, answers] : refreshed.Answers)
            EXPECT_EQ(answers.size(), 1u) << Files[index] << " was answered more than once";
        EXPECT_EQ(refreshed.Answers.at(0).front().Status, StatusAnswer::Verdict::NewVersion);
        EXPECT_EQ(refreshed.Answers.at(1).front().Status,
                  fromCatalogue ? StatusAnswer::Verdict::Updated : StatusAnswer::Verdict::NewVersion);
        EXPECT_EQ(refreshed.Answers.at(1).front().Server.Size, voktaSize);
        EXPECT_EQ(refreshed.Answers.at(2).front().Status, StatusAnswer::Verdict::Updated);
        EXPECT_EQ(refreshed.Notice, c.notice);

        const CatalogueFound recorded = fromCatalogue ? CatalogueFound::Usable : CatalogueFound::None;
        EXPECT_EQ(LastCatalogueFound(URL64), recorded);
        EXPECT_EQ(RecordOnDisk(URL64), fromCatalogue ? "catalogue" : "none");
        StopDownloadUnit();
    }
    EXPECT_TRUE(ui.Messages.empty());
}

// A HEAD sent with the catalogue request that is still out when the catalogue is accepted is
// dropped: the refresh ends without it, and its file keeps the catalogue's answer.
TEST_F(RefreshOrderTest, AHeadStillOutWhenTheCatalogueIsAcceptedIsDropped) {
    RecordCatalogueFound(URL64, false);
    ServeFolder(Now::Catalogue);
    ServedFile never{LyingBody, ServerTime};
    never.AnswerOnceAsked = {"GET /never"}; // held until the server stops
    server.Serve("/ftp/64/Vokta.exe", never);

    const Refreshed refreshed = Refresh(URL64);

    EXPECT_EQ(refreshed.StartedAtOnce, 1 + Files.size() + KeyList.size());
    ASSERT_EQ(refreshed.Answers.size(), Files.size());
    ASSERT_EQ(refreshed.Answers.at(1).size(), 1u);
    EXPECT_EQ(refreshed.Answers.at(1).front().Status, StatusAnswer::Verdict::Updated);
    EXPECT_EQ(refreshed.Answers.at(1).front().Server.Size,
              static_cast<std::int64_t>(Body("Vokta.exe", 2).size()));
    EXPECT_EQ(DownloadClient().Pending(), 0u) << "the HEAD that no longer matters is still out";
    EXPECT_EQ(LastCatalogueFound(URL64), CatalogueFound::Usable);
}

// A server that could not be reached says nothing about its folder: the record stays as it was.
TEST_F(RefreshOrderTest, AServerThatDoesNotAnswerLeavesTheRecordAsItWas) {
    std::string closed;
    {
        TestServer gone;
        closed = gone.Origin() + "/ftp/64/";
    }
    for (const bool usable : {true, false}) {
        RecordCatalogueFound(closed, usable);
        const Refreshed refreshed = Refresh(closed);
        EXPECT_EQ(refreshed.Answers.size(), Files.size());
        EXPECT_EQ(LastCatalogueFound(closed), usable ? CatalogueFound::Usable : CatalogueFound::None);
    }
}

} // namespace
