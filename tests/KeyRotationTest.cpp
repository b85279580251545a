// A server folder's signed key list on the real download path: the trusted key is a root, the
// folder's list names who signs, and the client follows the list from one version to the next
// (rotation, revocation, a root handed over while the client was off) without anything in its
// settings being touched by hand. Every key is minisign's, every list and build is served by the
// test server, and each row starts from a fresh settings file; each step of a row is a run of its
// own (a start-up download, with or without the window's refresh before it).
#include "dialogs/Application.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "download/Verification.h"
#include "platform/Environment.h"
#include "platform/KeyListFile.h"
#include "platform/ServerCatalogue.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sodium.h>

namespace {

const std::time_t ServerTime = 1713188700;
const std::int64_t Now = std::time(nullptr);
const std::int64_t Day = 86400;
const std::int64_t Valid = Now + 30 * Day;

// The local date the user reads for an instant.
std::string LocalDate(std::int64_t instant) {
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

class KeyRotationTest : public testing::Test {
protected:
    void SetUp() override {
        root = MakeMinisignKey(world.Root + "/root");
        root2 = MakeMinisignKey(world.Root + "/root2");
        s1 = MakeMinisignKey(world.Root + "/s1");
        s2 = MakeMinisignKey(world.Root + "/s2");
        s3 = MakeMinisignKey(world.Root + "/s3");
        DownloadReadTimeout = 3000;
    }
    void TearDown() override {
        platform::ShiftClockForTests(0);
        StopDownloadUnit();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        DownloadReadTimeout = 15000;
        ResetApplicationTerminate();
        LoadTrustedKeys("", "");
    }

    // A client that trusts the root alone, with no settings yet, and a server folder with nothing
    // but what a row publishes.
    void FreshWorld() {
        StopDownloadUnit();
        CloseSettings();
        TempWorld::WriteFile(settings, "[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
        OpenSettings(settings);
        LoadTrustedKeys("", root.Public);
        server = std::make_unique<TestServer>();
        URL32 = server->Origin() + "/ftp/";
        URL64 = server->Origin() + "/ftp/64/";
        BaseURL = URL64;
        published.clear();
        TempWorld::WriteFile("a.exe", "OLD a.exe");
    }

    // The folder's list at version, signed by signer at signedAt, as keys.N.txt and keys.txt.
    void PublishList(std::int64_t version, const std::vector<const MinisignKey*>& roots,
                     const std::vector<const MinisignKey*>& signing, const MinisignKey& signer,
                     std::int64_t signedAt, std::int64_t expires = Valid) {
        platform::ServerKeyList list{"ftp/64/", version, expires, {}, {}};
        for (const MinisignKey* key : roots)
            list.Roots.push_back(*platform::ParseSigningKey(key->Public));
        for (const MinisignKey* key : signing)
            list.Signing.push_back(*platform::ParseSigningKey(key->Public));
        const std::string path = world.Root + "/signing/keys." + std::to_string(version) + ".txt";
        TempWorld::WriteFile(path, platform::WriteServerKeyList(list));
        const std::string signature =
            MinisignSign(path, signer, {"-t", platform::KeyListTrustedComment(list, signedAt)});
        published[version] = {TempWorld::ReadFile(path), signature};
        const std::string archived = "/ftp/64/" + platform::ArchivedKeyListName(version);
        server->Serve(archived, {published[version].first, ServerTime});
        server->Serve(archived + ".minisig", {signature, ServerTime});
        ServeAsNewest(version);
    }
    // keys.txt is the published version's, byte for byte (a mirror serving an old one again).
    void ServeAsNewest(std::int64_t version) {
        server->Serve("/ftp/64/keys.txt", {published.at(version).first, ServerTime});
        server->Serve("/ftp/64/keys.txt.minisig", {published.at(version).second, ServerTime});
    }
    void Unpublish(const std::string& name) {
        server->Remove("/ftp/64/" + name);
        server->Remove("/ftp/64/" + name + ".minisig");
    }

    // A new build of a.exe signed by signer, later and longer than every build before it.
    std::string ServeBuild(const MinisignKey& signer, const std::string& what) {
        buildSignedAt += 10;
        const std::string body =
            "a.exe " + what + std::string(static_cast<std::size_t>(buildSignedAt - Now), '+');
        const std::string path = world.Root + "/signing/a.exe";
        TempWorld::WriteFile(path, body);
        const std::string signature =
            MinisignSign(path, signer, {"-t", TrustedComment(buildSignedAt, "ftp/64/a.exe")});
        server->Serve("/ftp/64/a.exe", {body, ServerTime});
        server->Serve("/ftp/64/a.exe.minisig", {signature, ServerTime});
        return body;
    }

    // The window's refresh of the folder, as a start-up download begins: what it said above the
    // rows, and whether the folder's catalogue answered them.
    struct Refreshed {
        std::string Notice = "(none)";
        bool CatalogueUsed = false;
    };
    Refreshed Refresh() {
        Refreshed refreshed;
        bool ended = false;
        const auto refresh = RefreshFolder(
            BaseURL, {"a.exe"}, nullptr, [&](const std::string& told) { refreshed.Notice = told; },
            [&] { ended = true; });
        RunUntil([&] { return ended; });
        refreshed.CatalogueUsed = refresh->CatalogueUsed();
        return refreshed;
    }

    // The key list files asked for since the log was cleared, sorted ("keys.txt", "keys.2.txt.minisig").
    std::vector<std::string> KeyFilesAsked() const {
        std::vector<std::string> asked;
        for (const ReceivedRequest& request : server->ReceivedRequests())
            if (request.Path.starts_with("/ftp/64/keys.")) asked.push_back(request.Path.substr(8));
        std::sort(asked.begin(), asked.end());
        return asked;
    }

    TempWorld world;
    RecordingUi ui;
    const std::string settings = world.WorkDir + "/kveldor.ini";
    std::unique_ptr<TestServer> server;
    MinisignKey root, root2, s1, s2, s3;
    std::map<std::int64_t, std::pair<std::string, std::string>> published;
    std::int64_t buildSignedAt = Now;
};

const std::vector<std::string> NewestPair{"keys.txt", "keys.txt.minisig"};
const std::vector<std::string> NewestTwice{"keys.txt", "keys.txt", "keys.txt.minisig", "keys.txt.minisig"};

TEST_F(KeyRotationTest, TheClientFollowsTheFoldersKeyListFromVersionToVersion) {
    struct Step {
        std::function<void()> Publish; // what the server offers from this step on
        const MinisignKey* Signer;     // of the build offered
        bool Refresh;                  // the window's refresh first; its notice is read
        std::string Told;              // the refusal after the URL; "" when the build installs
        std::string Notice = {};       // what the refresh said
        std::vector<std::string> KeyFiles = NewestPair; // asked for in the step
    };
    const auto firstList = [&] { PublishList(1, {&root}, {&s1}, root, Now - 4000); };
    const auto rotation = [&] { PublishList(2, {&root}, {&s2}, root, Now - 3000); };
    // Version 2 hands the root over to root2; version 3, signed by root2 alone, names s2.
    const auto handOver = [&](std::int64_t secondExpires) {
        PublishList(2, {&root2}, {&s1}, root, Now - 3000, secondExpires);
        PublishList(3, {&root2}, {&s2}, root2, Now - 2000);
    };
    const std::string withdrew = "signed by a key the maker withdrew";
    const Step installedUnderV1{firstList, &s1, false, ""};
    const Step installedUnderV2{rotation, &s2, false, ""};
    const struct {
        const char* Case;
        std::vector<Step> Steps;
    } rows[] = {
        // One round trip: keys.txt is signed by the trusted root itself.
        {"first list", {installedUnderV1}},
        {"rotation", {installedUnderV1, installedUnderV2}},
        {"revocation: a later build signed by the withdrawn key",
         {installedUnderV1, installedUnderV2, {[] {}, &s1, true, withdrew, ""}}},
        {"replayed older list",
         {installedUnderV1,
          installedUnderV2,
          {[&] { ServeAsNewest(1); }, &s1, true, withdrew,
           "The server's key list is older than the one accepted; statuses may be out of date",
           NewestTwice}}},
        {"a list signed by a signing key",
         {installedUnderV1,
          {[&] { PublishList(2, {&root}, {&s3}, s1, Now - 3000); }, &s3, true,
           "a key list that no trusted key signed",
           "The server offers a key list that no trusted key signed; statuses may be out of date"},
          // What was accepted still signs.
          {[] {}, &s1, false, ""}}},
        {"root hand-over missed: at version 1, the server at 3",
         {installedUnderV1,
          {[&] { handOver(Valid); },
           &s2,
           false,
           "",
           {},
           {"keys.2.txt", "keys.2.txt.minisig", "keys.txt", "keys.txt.minisig"}}}},
        {"first contact after a hand-over",
         {{[&] {
               firstList();
               handOver(Valid);
           },
           &s2,
           false,
           "",
           {},
           {"keys.1.txt", "keys.1.txt.minisig", "keys.2.txt", "keys.2.txt.minisig", "keys.txt",
            "keys.txt.minisig"}}}},
        // A client that was off for long passes a link that has expired since.
        {"a link on the way has expired",
         {installedUnderV1,
          {[&] { handOver(Now - 60); },
           &s2,
           false,
           "",
           {},
           {"keys.2.txt", "keys.2.txt.minisig", "keys.txt", "keys.txt.minisig"}}}},
        {"a link missing on the server",
         {installedUnderV1,
          {[&] {
               handOver(Valid);
               Unpublish("keys.2.txt");
           },
           &s2,
           true,
           "the server's key lists cannot be followed from version 1",
           "The server's key lists cannot be followed from version 1; statuses may be out of date",
           {"keys.2.txt", "keys.2.txt.minisig", "keys.txt", "keys.txt.minisig"}}}},
        // A list re-signed under the accepted version is no next link: the maker must count on.
        {"another text under the accepted version",
         {installedUnderV1,
          {[&] { PublishList(1, {&root}, {&s2}, root, Now - 3000); }, &s2, true,
           "the server's key lists cannot be followed from version 1",
           "The server's key lists cannot be followed from version 1; statuses may be out of date",
           NewestTwice}}},
        {"more versions ahead than one settling follows",
         {installedUnderV1,
          {[&] { PublishList(1 + 65, {&root}, {&s2}, root, Now - 3000); }, &s2, false,
           "the server's key lists cannot be followed from version 1"}}},
        {"expired list",
         {{[&] { PublishList(1, {&root}, {&s1}, root, Now - 10 * Day, Now - Day); }, &s1, true,
           "the server's key list expired on " + LocalDate(Now - Day),
           "The server's key list expired on " + LocalDate(Now - Day) + "; statuses may be out of date",
           NewestTwice}}},
        {"an accepted list that expires, then a fresh one",
         {{[&] { PublishList(1, {&root}, {&s1}, root, Now - 4000, Now + 3600); }, &s1, false, ""},
          {[] { platform::ShiftClockForTests(7200); }, &s1, true,
           "the server's key list expired on " + LocalDate(Now + 3600),
           "The server's key list expired on " + LocalDate(Now + 3600) + "; statuses may be out of date",
           NewestTwice},
          {[&] { PublishList(2, {&root}, {&s1}, root, Now + 7000); }, &s1, true, "", ""}}},
        // Once a list was accepted, a server without one does not bring the trusted key back.
        {"the list withdrawn after it was accepted",
         {installedUnderV1,
          {[&] { Unpublish("keys.txt"); }, &root, true, "signed with a key that is not trusted", ""}}},
        {"no list: the trusted key signs directly", {{[] {}, &root, false, ""}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        FreshWorld();
        std::string installed = "OLD a.exe";
        int step = 0;
        for (const Step& s : row.Steps) {
            SCOPED_TRACE("step " + std::to_string(++step));
            s.Publish();
            const std::string build =
                ServeBuild(*s.Signer, row.Case + std::string(", step ") + std::to_string(step));
            StopDownloadUnit();
            ResetApplicationTerminate();
            ui.Messages.clear();
            server->ClearRequests();
            if (s.Refresh) {
                EXPECT_EQ(Refresh().Notice, s.Notice);
            }
            AwaitDownloadProgram("a.exe", true, false);

            if (s.Told.empty()) installed = build;
            EXPECT_EQ(TempWorld::ReadFile("a.exe"), installed);
            EXPECT_EQ(ApplicationExitStatus(), s.Told.empty() ? 0 : 1);
            EXPECT_EQ(ui.Messages, s.Told.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"Error downloading: " + URL64 +
                                                                             "a.exe: " + s.Told});
            EXPECT_EQ(KeyFilesAsked(), s.KeyFiles);
        }
        platform::ShiftClockForTests(0);
    }
}

// No trusted key at all: nothing is verified, and no list is asked for.
TEST_F(KeyRotationTest, WithoutTrustedKeysNoListIsAskedFor) {
    FreshWorld();
    LoadTrustedKeys("", "");
    PublishList(1, {&root}, {&s1}, root, Now - 4000);
    const std::string build = ServeBuild(s2, "signed by a key no list names");
    server->ClearRequests();
    EXPECT_EQ(Refresh().Notice, "");
    EXPECT_TRUE(AwaitDownloadProgram("a.exe", false, false));
    EXPECT_EQ(TempWorld::ReadFile("a.exe"), build);
    EXPECT_EQ(KeyFilesAsked(), std::vector<std::string>{});
}

// The folder's catalogue is judged under the keys of its list: signed by a signing key of the
// accepted list it answers every row it lists; signed by a key the maker withdrew it is not used.
TEST_F(KeyRotationTest, TheCatalogueIsSignedByASigningKeyOfTheList) {
    FreshWorld();
    platform::ServerCatalogue catalogue{"ftp/64/", {}};
    const std::string body = ServeBuild(s1, "listed");
    platform::CatalogueEntry& entry = catalogue.Files["a.exe"];
    entry = {static_cast<std::int64_t>(body.size()), ServerTime, buildSignedAt, {}};
    crypto_generichash(entry.Hash.data(), entry.Hash.size(),
                       reinterpret_cast<const unsigned char*>(body.data()), body.size(), nullptr, 0);
    const std::string text = platform::WriteCatalogue(catalogue);
    std::int64_t catalogueSignedAt = Now - 500;
    const auto publishCatalogue = [&](const MinisignKey& signer) {
        const std::string path = world.Root + "/signing/catalogue.txt";
        TempWorld::WriteFile(path, text);
        const std::string comment = TrustedComment(++catalogueSignedAt, "ftp/64/catalogue.txt") +
                                    "\texpires:" + std::to_string(Valid);
        server->Serve("/ftp/64/catalogue.txt", {text, ServerTime});
        server->Serve("/ftp/64/catalogue.txt.minisig",
                      {MinisignSign(path, signer, {"-t", comment}), ServerTime});
    };
    PublishList(1, {&root}, {&s1}, root, Now - 4000);
    publishCatalogue(s1);
    Refreshed refreshed = Refresh();
    EXPECT_EQ(refreshed.Notice, "");
    EXPECT_TRUE(refreshed.CatalogueUsed) << "the catalogue signed by the list's signing key was not used";
    // A listed build comes in on the catalogue's word: its own signature is not asked for.
    server->ClearRequests();
    EXPECT_TRUE(AwaitDownloadProgram("a.exe", false, false));
    EXPECT_EQ(TempWorld::ReadFile("a.exe"), body);
    EXPECT_EQ(server->Requests(), std::vector<std::string>{"GET /ftp/64/a.exe"});

    PublishList(2, {&root}, {&s2}, root, Now - 3000);
    StopDownloadUnit();
    refreshed = Refresh();
    EXPECT_EQ(refreshed.Notice,
              "The server's catalogue is signed by a key the maker withdrew; statuses may be out of date");
    EXPECT_FALSE(refreshed.CatalogueUsed) << "the catalogue signed by the withdrawn key was used";

    publishCatalogue(s2);
    StopDownloadUnit();
    refreshed = Refresh();
    EXPECT_EQ(refreshed.Notice, "");
    EXPECT_TRUE(refreshed.CatalogueUsed) << "the catalogue signed by the new signing key was not used";
}

} // namespace
