// Signed downloads against the real signing tool: every signature here is made by minisign, the
// program the makers use, and served beside the file by the test server. Whatever is wrong with a
// signature, the old file stays byte for byte, nothing untrusted is left behind, and the user is
// told why.
#include "dialogs/Application.h"
#include "download/DownloadForm.h"
#include "download/HttpDownload.h"
#include "download/Verification.h"
#include "platform/Environment.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/AwaitDownload.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr std::time_t ServerTime = 1713188700;
constexpr std::int64_t SignedAt = 1700000000;
const std::string NewBody(96 * 1024, 'n');

// The trusted comment of a file in the 64-bit folder, as the makers sign it.
std::string For64(const std::string& name, std::int64_t signedAt = SignedAt) {
    return TrustedComment(signedAt, "ftp/64/" + name);
}

class SignatureTest : public testing::Test {
protected:
    void SetUp() override {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        URL64 = server.Origin() + "/ftp/64/";
        URL32 = server.Origin() + "/ftp/";
        BaseURL = URL64;
        DownloadReadTimeout = 3000;
        ResetApplicationTerminate();
        trusted = MakeMinisignKey(world.Root + "/maker");
        stranger = MakeMinisignKey(world.Root + "/stranger");
        LoadTrustedKeys("", trusted.Public);
    }
    void TearDown() override {
        StopDownloadUnit();
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        DownloadReadTimeout = 15000;
        BaseURL = URL64;
        ResetApplicationTerminate();
        platform::SetCommandLine({});
        LoadTrustedKeys("", "");
    }

    // Signs body with the key and the trusted comment (a legacy signature when asked); the
    // signature file's text.
    std::string Sign(const std::string& name, const std::string& body, const MinisignKey& key,
                     const std::string& comment, bool legacy = false) {
        const std::string path = world.Root + "/signing/" + name;
        TempWorld::WriteFile(path, body);
        std::vector<std::string> extra{"-t", comment};
        if (legacy) extra.push_back("-l");
        return MinisignSign(path, key, extra);
    }

    // Serves the file and its signature (none when signature is empty) in folder.
    void Serve(const std::string& name, const std::string& body, const std::string& signature,
               const std::string& folder = "/ftp/64/") {
        server.Serve(folder + name, {body, ServerTime});
        if (signature.empty())
            server.Remove(folder + name + ".minisig");
        else
            server.Serve(folder + name + ".minisig", {signature, ServerTime});
    }

    // A start-up download of name with "-f" over an old copy, from BaseURL; its exit status.
    int StartupDownload(const std::string& name) {
        ResetApplicationTerminate();
        ui.Messages.clear();
        TempWorld::WriteFile(name, "OLD " + name);
        platform::SetCommandLine({name, "-f"});
        AwaitDownloadProgram(name, true, false);
        EXPECT_TRUE(ApplicationTerminated());
        return ApplicationExitStatus();
    }

    std::string Url(const std::string& name) const { return URL64 + name; }

    RecordingUi ui;
    TempWorld world;
    TestServer server;
    MinisignKey trusted;
    MinisignKey stranger;
};

TEST_F(SignatureTest, OnlyAFileSignedByATrustedKeyForItsNameIsInstalled) {
    const struct {
        const char* Case;
        std::function<std::string()> Signature; // the served .minisig
        std::string Body;                       // what the server sends
        std::string Refusal;                    // empty: installed
    } cases[] = {
        {"valid ED", [this] { return Sign("a.exe", NewBody, trusted, For64("a.exe")); }, NewBody, ""},
        {"valid legacy Ed", [this] { return Sign("a.exe", NewBody, trusted, For64("a.exe"), true); }, NewBody,
         ""},
        {"key not trusted", [this] { return Sign("a.exe", NewBody, stranger, For64("a.exe")); }, NewBody,
         "signed with a key that is not trusted"},
        {"body changed after signing", [this] { return Sign("a.exe", NewBody, trusted, For64("a.exe")); },
         NewBody + "!", "signature does not match"},
        {"legacy, body changed", [this] { return Sign("a.exe", NewBody, trusted, For64("a.exe"), true); },
         "x" + NewBody.substr(1), "signature does not match"},
        {"trusted comment changed",
         [this] {
             std::string text = Sign("a.exe", NewBody, trusted, For64("a.exe"));
             const std::string named = "file:ftp/64/a.exe";
             text.replace(text.find(named), named.size(), named + "\tx");
             return text;
         },
         NewBody, "trusted comment does not match"},
        {"signed for another name", [this] { return Sign("a.exe", NewBody, trusted, For64("b.exe")); },
         NewBody, "signed for another file"},
        {"comment without file",
         [this] { return Sign("a.exe", NewBody, trusted, "timestamp:" + std::to_string(SignedAt)); }, NewBody,
         "signature names no file or no time"},
        {"comment without time", [this] { return Sign("a.exe", NewBody, trusted, "file:ftp/64/a.exe"); },
         NewBody, "signature names no file or no time"},
        {"no signature on the server", [] { return std::string(); }, NewBody, "no signature on the server"},
        {"garbage", [] { return std::string("<html>not found</html>\n"); }, NewBody,
         "signature cannot be read"},
        {"truncated base64",
         [this] {
             std::string text = Sign("a.exe", NewBody, trusted, For64("a.exe"));
             const std::size_t line = text.find('\n') + 1;
             text.erase(line + 20, 8);
             return text;
         },
         NewBody, "signature cannot be read"},
        {"1 MB signature file", [] { return std::string(1 << 20, 'A'); }, NewBody,
         "signature file too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Serve("a.exe", c.Body, c.Signature());
        const int status = StartupDownload("a.exe");
        EXPECT_FALSE(fs::exists("a.exe.part")) << "something untrusted was left behind";
        if (c.Refusal.empty()) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(TempWorld::ReadFile("a.exe") == c.Body) << "a.exe does not hold the served bytes";
            EXPECT_EQ(ui.Messages, std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(TempWorld::ReadFile("a.exe"), "OLD a.exe");
            EXPECT_EQ(ui.Messages,
                      std::vector<std::string>{"Error downloading: " + Url("a.exe") + ": " + c.Refusal});
        }
    }
}

TEST_F(SignatureTest, AnOlderSignedCopyThanTheLastAcceptedIsRefused) {
    Serve("r.exe", NewBody, Sign("r.exe", NewBody, trusted, For64("r.exe", 1700000500)));
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/r.exe"), 1700000500);

    // The same version again (a forced download) and a later one are taken.
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    Serve("r.exe", NewBody, Sign("r.exe", NewBody, trusted, For64("r.exe", 1700000900)));
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/r.exe"), 1700000900);

    // A server handing back the earlier signed copy is refused, and the record stays.
    Serve("r.exe", NewBody, Sign("r.exe", NewBody, trusted, For64("r.exe", 1700000500)));
    EXPECT_EQ(StartupDownload("r.exe"), 1);
    EXPECT_EQ(TempWorld::ReadFile("r.exe"), "OLD r.exe");
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("r.exe") +
                                                    ": older than the installed version"});
    EXPECT_EQ(LastAcceptedSignature("ftp/64/r.exe"), 1700000900);
}

// The 32-bit and the 64-bit build of a program are signed at their own times: a record of one
// folder neither blocks nor lets through the other's.
TEST_F(SignatureTest, EachServerFolderKeepsItsOwnRecord) {
    Serve("r.exe", NewBody, Sign("r.exe", NewBody, trusted, For64("r.exe", 1700000900)));
    ASSERT_EQ(StartupDownload("r.exe"), 0);

    const std::string build32 = "32-bit " + NewBody;
    BaseURL = URL32;
    Serve("r.exe", build32, Sign("r.exe", build32, trusted, TrustedComment(1700000500, "ftp/r.exe")),
          "/ftp/");
    EXPECT_EQ(StartupDownload("r.exe"), 0) << "refused for the other folder's record";
    EXPECT_TRUE(TempWorld::ReadFile("r.exe") == build32) << "r.exe is not the 32-bit build";
    EXPECT_EQ(LastAcceptedSignature("ftp/r.exe"), 1700000500);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/r.exe"), 1700000900);

    BaseURL = URL64;
    Serve("r.exe", NewBody, Sign("r.exe", NewBody, trusted, For64("r.exe", 1700000500)));
    EXPECT_EQ(StartupDownload("r.exe"), 1) << "let through by the other folder's record";
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("r.exe") +
                                                    ": older than the installed version"});
}

// Each file has a record of its own, whatever its name holds: names differ by case on Linux and
// may hold '=' (which a settings key cannot), and the same name lives in both folders.
TEST_F(SignatureTest, EachFileNameKeepsItsOwnRecord) {
    EXPECT_TRUE(RecordAcceptedSignature("ftp/64/Case.exe", 2000));
    EXPECT_TRUE(RecordAcceptedSignature("ftp/64/a=b.exe", 3000));
    EXPECT_TRUE(RecordAcceptedSignature("ftp/Case.exe", 4000));
    EXPECT_EQ(LastAcceptedSignature("ftp/64/Case.exe"), 2000);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/case.exe"), std::nullopt);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/a=b.exe"), 3000);
    EXPECT_EQ(LastAcceptedSignature("ftp/64/a"), std::nullopt);
    EXPECT_EQ(LastAcceptedSignature("ftp/Case.exe"), 4000);
    EXPECT_EQ(LastAcceptedSignature("Case.exe"), std::nullopt);
    // Each record is saved as it is made: closing without a save loses none.
    CloseSettings();
    OpenSettings(world.WorkDir + "/kveldor.ini");
    EXPECT_EQ(LastAcceptedSignature("ftp/64/a=b.exe"), 3000) << "the record did not reach the file";
    EXPECT_EQ(LastAcceptedSignature("ftp/64/Case.exe"), 2000);
    EXPECT_EQ(LastAcceptedSignature("ftp/Case.exe"), 4000);
}

// The window stays up, its close glyph cancelling, until the signature's verdict: a user who
// closes it while the signature is still being fetched keeps the old file.
TEST_F(SignatureTest, TheCloseGlyphCancelsWhileTheSignatureIsFetched) {
    const std::string signature = Sign("c.exe", NewBody, trusted, For64("c.exe"));
    Serve("c.exe", NewBody, signature);
    // Without the cancel the signature comes, and the file would be installed.
    ServedFile slow{signature, ServerTime};
    slow.AnswerDelay = std::chrono::milliseconds(6000);
    server.Serve("/ftp/64/c.exe.minisig", slow);
    DownloadReadTimeout = 15000;
    THttpDownloadForm* form = EnsureDownloadForm();
    bool upWhileFetching = false;
    QTimer watch;
    watch.callOnTimeout([&] {
        const auto log = server.Requests();
        if (std::find(log.begin(), log.end(), "GET /ftp/64/c.exe.minisig") == log.end()) return;
        watch.stop();
        upWhileFetching = form->isVisible();
        if (upWhileFetching) QTest::mouseClick(form->CloseImage, Qt::LeftButton);
    });
    watch.start(10);

    EXPECT_EQ(StartupDownload("c.exe"), 1);
    EXPECT_TRUE(upWhileFetching) << "the download window was gone while its signature was fetched";
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_TRUE(ui.Messages[0].starts_with("Error downloading: " + Url("c.exe"))) << ui.Messages[0];
    EXPECT_EQ(TempWorld::ReadFile("c.exe"), "OLD c.exe");
    EXPECT_FALSE(fs::exists("c.exe.part")) << "something unchecked was left behind";
    EXPECT_EQ(LastAcceptedSignature("ftp/64/c.exe"), std::nullopt);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(SignatureTest, WithoutKeysDownloadsAreUncheckedAndAnUnusableSettingRefusesAll) {
    Serve("u.exe", NewBody, "");

    LoadTrustedKeys("", "");
    EXPECT_EQ(CurrentTrust(), TrustState::Unchecked);
    EXPECT_EQ(StartupDownload("u.exe"), 0);
    EXPECT_EQ(TempWorld::ReadFile("u.exe"), NewBody);

    // A build key and a setting that names no usable key: the broken setting wins, nothing is
    // fetched at all.
    LoadTrustedKeys(trusted.Public, "RWnotakey, also-not-one");
    EXPECT_EQ(CurrentTrust(), TrustState::UnusableSetting);
    server.ClearRequests();
    EXPECT_EQ(StartupDownload("u.exe"), 1);
    EXPECT_EQ(TempWorld::ReadFile("u.exe"), "OLD u.exe");
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("u.exe") +
                                                    ": the setting TrustedKeys holds no usable public key"});
    for (const std::string& request : server.Requests())
        EXPECT_NE(request.rfind("GET ", 0), 0u) << request;

    // A key from the build alone is enough to require signatures.
    LoadTrustedKeys(trusted.Public, "");
    EXPECT_EQ(CurrentTrust(), TrustState::Keys);
    EXPECT_EQ(StartupDownload("u.exe"), 1);
    EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("u.exe") +
                                                    ": no signature on the server"});
}

} // namespace
