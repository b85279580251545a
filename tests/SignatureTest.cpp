// Signed downloads against the real signing tool: every signature here is made by minisign, the
// program the makers use, and served beside the file by the test server. Whatever is wrong with a
// signature, the old file stays byte for byte, nothing untrusted is left behind, and the user is
// told why.
#include "dialogs/Application.h"
#include "download/HttpDownload.h"
#include "download/Verification.h"
#include "platform/Environment.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Fault = ServedFile::Fault;

constexpr std::time_t ServerTime = 1713188700;
const std::string NewBody(96 * 1024, 'n');

// Runs minisign with the arguments; its output is not wanted, its success is.
void Minisign(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "minisign");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int started = posix_spawnp(&child, "minisign", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(started, 0) << "minisign cannot be started";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "minisign failed: " << arguments[1];
}

// A key pair made by minisign, without a password.
struct KeyPair {
    std::string Public; // the base64 line
    std::string SecretFile;
};

KeyPair MakeKeys(const std::string& folder) {
    fs::create_directories(folder);
    Minisign({"-G", "-W", "-p", folder + "/key.pub", "-s", folder + "/key.sec"});
    const std::string text = TempWorld::ReadFile(folder + "/key.pub");
    const std::size_t second = text.find('\n') + 1;
    return {text.substr(second, text.find('\n', second) - second), folder + "/key.sec"};
}

class SignatureTest : public testing::Test {
protected:
    void SetUp() override {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
        OpenSettings(world.WorkDir + "/kveldor.ini");
        URL64 = server.Origin() + "/ftp/64/";
        BaseURL = URL64;
        DownloadReadTimeout = 3000;
        ResetApplicationTerminate();
        trusted = MakeKeys(world.Root + "/maker");
        stranger = MakeKeys(world.Root + "/stranger");
        LoadTrustedKeys("", trusted.Public);
    }
    void TearDown() override {
        delete HttpDownloadForm;
        HttpDownloadForm = nullptr;
        DownloadReadTimeout = 15000;
        ResetApplicationTerminate();
        platform::SetCommandLine({});
        LoadTrustedKeys("", "");
    }

    // Signs body as the file name with the key (and the trusted comment, when given); the
    // signature file's text.
    std::string Sign(const std::string& name, const std::string& body, const KeyPair& key,
                     const std::vector<std::string>& extra = {}) {
        const std::string folder = world.Root + "/signing";
        fs::create_directories(folder);
        TempWorld::WriteFile(folder + "/" + name, body);
        std::vector<std::string> arguments{"-S", "-m", folder + "/" + name, "-s", key.SecretFile};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        Minisign(arguments);
        return TempWorld::ReadFile(folder + "/" + name + ".minisig");
    }

    // Serves the file and its signature (none when signature is empty).
    void Serve(const std::string& name, const std::string& body, const std::string& signature) {
        server.Serve("/ftp/64/" + name, {body, ServerTime});
        if (signature.empty())
            server.Remove("/ftp/64/" + name + ".minisig");
        else
            server.Serve("/ftp/64/" + name + ".minisig", {signature, ServerTime});
    }

    // A start-up download of name with "-f" over an old copy; its exit status.
    int StartupDownload(const std::string& name) {
        ResetApplicationTerminate();
        ui.Messages.clear();
        TempWorld::WriteFile(name, "OLD " + name);
        platform::SetCommandLine({name, "-f"});
        DownloadProgram(name, true, false);
        EXPECT_TRUE(ApplicationTerminated());
        return ApplicationExitStatus();
    }

    std::string Url(const std::string& name) const { return URL64 + name; }

    RecordingUi ui;
    TempWorld world;
    TestServer server;
    KeyPair trusted;
    KeyPair stranger;
};

std::string Tab(const std::string& a, const std::string& b, const std::string& c = "") {
    return a + "\t" + b + (c.empty() ? "" : "\t" + c);
}

TEST_F(SignatureTest, OnlyAFileSignedByATrustedKeyForItsNameIsInstalled) {
    const struct {
        const char* Case;
        std::function<std::string()> Signature; // the served .minisig
        std::string Body;                                      // what the server sends
        std::string Refusal;                                   // empty: installed
    } cases[] = {
        {"valid ED", [this] { return Sign("a.exe", NewBody, trusted); }, NewBody, ""},
        {"valid legacy Ed", [this] { return Sign("a.exe", NewBody, trusted, {"-l"}); }, NewBody, ""},
        {"key not trusted", [this] { return Sign("a.exe", NewBody, stranger); }, NewBody,
         "signed with a key that is not trusted"},
        {"body changed after signing", [this] { return Sign("a.exe", NewBody, trusted); },
         NewBody + "!", "signature does not match"},
        {"legacy, body changed", [this] { return Sign("a.exe", NewBody, trusted, {"-l"}); },
         "x" + NewBody.substr(1), "signature does not match"},
        {"trusted comment changed",
         [this] {
             std::string text = Sign("a.exe", NewBody, trusted);
             text.replace(text.find("file:a.exe"), 10, "file:a.exe\tx");
             return text;
         },
         NewBody, "trusted comment does not match"},
        {"signed for another name",
         [this] {
             return Sign("a.exe", NewBody, trusted, {"-t", Tab("timestamp:1700000000", "file:b.exe", "hashed")});
         },
         NewBody, "signed for another file"},
        {"comment without file",
         [this] { return Sign("a.exe", NewBody, trusted, {"-t", "timestamp:1700000000"}); },
         NewBody, "signature names no file or no time"},
        {"comment without time",
         [this] { return Sign("a.exe", NewBody, trusted, {"-t", "file:a.exe"}); }, NewBody,
         "signature names no file or no time"},
        {"no signature on the server", [] { return std::string(); }, NewBody,
         "no signature on the server"},
        {"garbage", [] { return std::string("<html>not found</html>\n"); }, NewBody,
         "signature cannot be read"},
        {"truncated base64",
         [this] {
             std::string text = Sign("a.exe", NewBody, trusted);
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
            EXPECT_EQ(TempWorld::ReadFile("a.exe"), c.Body);
            EXPECT_EQ(ui.Messages, std::vector<std::string>{});
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(TempWorld::ReadFile("a.exe"), "OLD a.exe");
            EXPECT_EQ(ui.Messages, std::vector<std::string>{"Error downloading: " + Url("a.exe") + ": " + c.Refusal});
        }
    }
}

TEST_F(SignatureTest, AnOlderSignedCopyThanTheLastAcceptedIsRefused) {
    const auto signedAt = [this](const std::string& seconds) {
        return Sign("r.exe", NewBody, trusted, {"-t", Tab("timestamp:" + seconds, "file:r.exe", "hashed")});
    };
    Serve("r.exe", NewBody, signedAt("1700000500"));
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    EXPECT_EQ(LastAcceptedSignature("r.exe"), 1700000500);

    // The same version again (a forced download) and a later one are taken.
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    Serve("r.exe", NewBody, signedAt("1700000900"));
    ASSERT_EQ(StartupDownload("r.exe"), 0);
    EXPECT_EQ(LastAcceptedSignature("r.exe"), 1700000900);

    // A server handing back the earlier signed copy is refused, and the record stays.
    Serve("r.exe", NewBody, signedAt("1700000500"));
    EXPECT_EQ(StartupDownload("r.exe"), 1);
    EXPECT_EQ(TempWorld::ReadFile("r.exe"), "OLD r.exe");
    EXPECT_EQ(ui.Messages,
              std::vector<std::string>{"Error downloading: " + Url("r.exe") + ": older than the installed version"});
    EXPECT_EQ(LastAcceptedSignature("r.exe"), 1700000900);
}

// Each file has a record of its own, whatever its name holds: names differ by case on Linux and
// may hold '=' (which a settings key cannot).
TEST_F(SignatureTest, EachFileNameKeepsItsOwnRecord) {
    RecordAcceptedSignature("Case.exe", 2000);
    RecordAcceptedSignature("a=b.exe", 3000);
    EXPECT_EQ(LastAcceptedSignature("Case.exe"), 2000);
    EXPECT_EQ(LastAcceptedSignature("case.exe"), std::nullopt);
    EXPECT_EQ(LastAcceptedSignature("a=b.exe"), 3000);
    EXPECT_EQ(LastAcceptedSignature("a"), std::nullopt);
    ASSERT_TRUE(SaveSettings());
    OpenSettings(world.WorkDir + "/kveldor.ini");
    EXPECT_EQ(LastAcceptedSignature("a=b.exe"), 3000) << "the record survives the file";
    EXPECT_EQ(LastAcceptedSignature("Case.exe"), 2000);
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
    EXPECT_EQ(ui.Messages,
              std::vector<std::string>{"Error downloading: " + Url("u.exe") + ": no signature on the server"});
}

} // namespace
