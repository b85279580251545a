// Start-up and shut-down of the shared runtime: monitors, options, the settings file's life
// across a run, and the log it leaves behind.
#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "runtime/textfil.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The bounds keep the largest width and height of any one monitor and the smallest left and top
// edges, not the span of the whole layout. Monitors 1024 and 2560 wide side by side give a width
// of 2560, not 3584, and a monitor above moves top to -600.
TEST(SharedRuntimeMonitors, ScanKeepsTheWidestReachAndTheSmallestEdges) {
    using R = platform::Rect;
    const struct {
        const char* name;
        std::vector<R> monitors;
        TDesktopBounds expected;
    } cases[] = {
        {"one full-HD monitor", {{0, 0, 1920, 1080}}, {1920, 1080, 0, 0}},
        {"second to the left", {{0, 0, 1920, 1080}, {-1920, 0, 1920, 1080}}, {1920, 1080, -1920, 0}},
        {"second to the right", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {1920, 1080, 0, 0}},
        {"wide one right of a small one", {{0, 0, 1024, 768}, {1024, 0, 2560, 1440}}, {2560, 1440, 0, 0}},
        {"one above", {{0, 0, 800, 600}, {0, -600, 800, 600}}, {800, 600, 0, -600}},
        {"no monitors", {}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScanMonitors(c.monitors), c.expected) << c.name;
}

// Options match case-sensitively at any position, the first argument included. --user takes the
// next argument whatever it is, so "--user --debug" sets both the user and Debug, and --user at
// the end gives an empty user rather than none.
TEST(SharedRuntimeOptions, OptionsMatchExactlyAnywhere) {
    using Args = std::vector<std::string>;
    const struct {
        Args arguments;
        bool debug, install;
        std::optional<std::string> user;
    } cases[] = {
        {{}, false, false, std::nullopt},
        {{"Ledv11.exe"}, false, false, std::nullopt},
        {{"Ledv11.exe", "--debug"}, true, false, std::nullopt},
        {{"-install"}, false, true, std::nullopt},
        {{"--user", "kari"}, false, false, "kari"},
        {{"x.exe", "--user"}, false, false, ""},
        {{"--USER", "kari"}, false, false, std::nullopt},
        {{"--Debug", "-INSTALL"}, false, false, std::nullopt},
        {{"--user", "--debug"}, true, false, "--debug"},
        {{"--debug", "--user", "ola", "-install"}, true, true, "ola"},
    };
    for (const auto& c : cases) {
        const RuntimeOptions options = ScanCommandLine(c.arguments);
        std::string shown;
        for (const auto& a : c.arguments)
            shown += a + " ";
        EXPECT_EQ(options.Debug, c.debug) << shown;
        EXPECT_EQ(options.Install, c.install) << shown;
        EXPECT_EQ(options.User, c.user) << shown;
    }
}

class SharedRuntimeTest : public testing::Test {
protected:
    // Each test runs between StartBasicHelpers and StopBasicHelpers.
    void SetUp() override { StartBasicHelpers(); }
    void TearDown() override { StopBasicHelpers(); }

    // A settings file in the working folder, so the test chooses its keys.
    void LocalSettings(const std::string& standardLines) {
        TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", "[STANDARD]\r\n" + standardLines);
    }

    std::string SettingsPath() const { return world.WorkDir + "/kveldor.ini"; }
    std::string AppDataSettingsPath() const { return world.AppData + "/Kveldor/etc/kveldor.ini"; }

    // The log file of the test program in the default data folder "log".
    std::string LogPath() const { return world.AppData + "/Kveldor/log/test_runtime.log"; }

    std::vector<std::string> LogFileLines() { return LogFileLines(LogPath()); }
    // Splits on CRLF; text after the last CRLF is not returned as a line.
    std::vector<std::string> LogFileLines(const std::string& path) {
        std::vector<std::string> lines;
        const std::string text = TempWorld::ReadFile(path);
        std::size_t from = 0;
        for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
            lines.push_back(text.substr(from, at - from));
        return lines;
    }

    // A whole run as the program's units do it.
    void Run(std::vector<std::string> arguments) {
        // Sets the arguments, starts and stops the runtime, then stops the session log; tests read
        // the log file only after all three.
        platform::SetCommandLine(std::move(arguments));
        StartSharedRuntime();
        StopSharedRuntime();
        StopSessionLog();
    }

    RecordingUi ui;
    TempWorld world;
};

TEST_F(SharedRuntimeTest, StartupMeasuresOpensAndMarksTheTrace) {
    // A second monitor left of and above the first: the bounds keep 1920 by 1080 and take the
    // edges -1280 and -200.
    ui.MonitorList = {{0, 0, 1920, 1080}, {-1280, -200, 1280, 1024}};
    StartSharedRuntime();
    EXPECT_EQ(DesktopBounds, (TDesktopBounds{1920, 1080, -1280, -200}));
    ASSERT_TRUE(SettingsFile);
    EXPECT_EQ(SettingsFileName, AppDataSettingsPath());
    EXPECT_TRUE(fs::exists(AppDataSettingsPath()));
    ASSERT_TRUE(SessionLog);
    EXPECT_EQ(DesktopColors.Frame, 0x101010); // the standard palette again after the first-run writes

    // Searching for each mark from where the last one was found requires the marks in this order.
    const auto marks = {"LOGSTRING:  vt_basic_START: ", " vt_basic_STOP: ", " vt_reg_Start: ", " vt_reg_Stop: "};
    std::size_t last = 0;
    for (const char* mark : marks) {
        const std::size_t at = StartupTrace.find(mark, last);
        ASSERT_NE(at, std::string::npos) << mark << " in " << StartupTrace;
        last = at;
    }
    StopSharedRuntime();
    StopSessionLog();
}

TEST_F(SharedRuntimeTest, LoggingFollowsTheSettingAndTheTraceEndsTheFile) {
    // With LogToFile on, a run leaves four lines: START with the program path, INIFIL with the
    // settings file, BRUKER with the user, and the start-up trace.
    LocalSettings("LogToFile=1\r\n");
    Run({"--user", "kari"});
    const auto lines = LogFileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" START: " + platform::ExecutablePath()), std::string::npos);
    EXPECT_NE(lines[1].find(" INIFIL: " + SettingsPath()), std::string::npos);
    EXPECT_NE(lines[2].find(" BRUKER: kari"), std::string::npos);
    EXPECT_NE(lines[3].find(" LOGSTRING:  vt_basic_START: "), std::string::npos);
    EXPECT_NE(lines[3].find(" vt_reg_Stop: "), std::string::npos);

    // The next run reads the file whole and adds its own lines after the old ones.
    ResetRuntimeState();
    // The second run's file keeps the first four lines and adds four of its own, so its BRUKER
    // line is the seventh, at index 6.
    Run({});
    const auto second = LogFileLines();
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(std::vector(second.begin(), second.begin() + 4), lines);
    EXPECT_NE(second[6].find(" BRUKER: tester"), std::string::npos);
}

// The start-up hands the log the data folder "log" as the settings record it.
TEST_F(SharedRuntimeTest, TheLogFileIsInTheRecordedLogFolder) {
    const std::string elsewhere = world.Root + "/elsewhere/";
    fs::create_directories(elsewhere);
    // FOLDERS follows STANDARD's keys in the same local file and points the log somewhere else.
    LocalSettings("LogToFile=1\r\n[FOLDERS]\r\nlog_folder=" + elsewhere + "\r\n");
    Run({});
    const auto lines = LogFileLines(elsewhere + "test_runtime.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(" START: "), std::string::npos);
    // The default log folder is not used.
    EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(SharedRuntimeTest, VerboseLoggingAddsTheLoginLine) {
    const struct {
        const char* settings;
        std::vector<std::string> arguments;
        bool loginLine;
    } cases[] = {
        {"LogToFile=1\r\n", {}, false},
        {"LogToFile=1\r\nVerboseLogging=1\r\n", {}, true},
        {"LogToFile=1\r\n", {"--debug"}, true},
        {"LogToFile=0\r\n", {"--debug"}, false}, // the setting decides whether anything is kept
    };
    for (const auto& c : cases) {
        // Clears state and removes the log folder, so lines from an earlier case cannot match.
        ResetRuntimeState();
        fs::remove_all(world.AppData + "/Kveldor/log");
        LocalSettings(c.settings);
        Run(c.arguments);
        // No log file at all counts as no login line.
        const auto lines = fs::exists(LogPath()) ? LogFileLines() : std::vector<std::string>{};
        bool found = false;
        for (const auto& line : lines)
            found = found || line.find(" LOGIN: tester  node: testhost.testdomain") != std::string::npos;
        EXPECT_EQ(found, c.loginLine) << c.settings;
    }
}

TEST_F(SharedRuntimeTest, InstallBuildsTheTreeOnceTheLogExists) {
    LocalSettings("LogToFile=1\r\n");
    // -install builds the folder tree; the checks require the first folder-creation line after the
    // BRUKER line, and each folder recorded in FOLDERS with a trailing slash.
    Run({"-install"});
    const auto lines = LogFileLines();
    std::size_t bruker = lines.size(), firstFolder = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(" BRUKER: ") != std::string::npos) bruker = i;
        if (firstFolder == lines.size() && lines[i].find(" Oppretter mappen ") != std::string::npos) firstFolder = i;
    }
    ASSERT_LT(bruker, lines.size());
    ASSERT_LT(firstFolder, lines.size());
    EXPECT_LT(bruker, firstFolder);
    EXPECT_TRUE(fs::is_directory(world.AppData + "/Kveldor/export/html/varer"));
    const auto saved = platform::IniFile::Load(SettingsPath());
    EXPECT_EQ(saved.Read("FOLDERS", "maler/skarv_folder"), world.AppData + "/Kveldor/maler/skarv/");
}

TEST_F(SharedRuntimeTest, ShutdownWritesItsKeysAndStampsTheFileAgain) {
    // The shut-down saves the user's change and its own keys, stamps INI_SELF, and leaves
    // SettingsFile null.
    LocalSettings("Theme=dark\r\n");
    platform::SetCommandLine({});
    StartSharedRuntime();
    WriteSettingString("Theme", "light");
    StopSharedRuntime();
    StopSessionLog();

    const auto saved = platform::IniFile::Load(SettingsPath());
    EXPECT_EQ(saved.Read("STANDARD", "Theme"), "light");
    EXPECT_EQ(saved.Read("STANDARD", "TemperaryAutoLogon"), "0");
    EXPECT_EQ(saved.Read("STANDARD", "LogonIniFile"), "localhost.ini");
    EXPECT_EQ(saved.Read("INI_SELF", "MODIFIED_NAME"), SettingsPath());
    EXPECT_EQ(saved.Read("INI_SELF", "MODIFIED_USER"), "tester");
    EXPECT_FALSE(SettingsFile);
}

TEST_F(SharedRuntimeTest, AFirstRunKeepsWhatTheUserChangedDuringIt) {
    // On a first run, changes made before the shut-down survive it rather than being overwritten
    // by the defaults.
    platform::SetCommandLine({});
    StartSharedRuntime();
    ASSERT_TRUE(FirstRun);
    WriteSettingInteger("Skriver_ToppMarg", 25);
    WriteSettingBool("DocumentShowOnlyNew", true);
    StopSharedRuntime();
    StopSessionLog();

    const auto saved = platform::IniFile::Load(AppDataSettingsPath());
    EXPECT_EQ(saved.Read("STANDARD", "Skriver_ToppMarg"), "25");
    EXPECT_EQ(saved.Read("STANDARD", "DocumentShowOnlyNew"), "1");
}

TEST_F(SharedRuntimeTest, AReadOnlySettingsFileIsLeftAsItWas) {
    // A read-only file is not rewritten by the run; it stays the same byte for byte.
    const std::string original = "[STANDARD]\r\nTheme=dark\r\n";
    TempWorld::WriteFile(SettingsPath(), original);
    fs::permissions(SettingsPath(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Run({});
    EXPECT_EQ(TempWorld::ReadFile(SettingsPath()), original);
}

TEST_F(SharedRuntimeTest, NestedStartsAndStopsRunTheBodiesOnce) {
    // Only the outermost start and stop do their work: the second start adds no log lines, and the
    // file stays open until the second stop.
    LocalSettings("LogToFile=1\r\n");
    platform::SetCommandLine({});
    StartSharedRuntime();
    StartSharedRuntime();
    ASSERT_TRUE(SessionLog);
    EXPECT_EQ(SessionLog->size(), 3u); // START, INIFIL, BRUKER once
    StopSharedRuntime();
    EXPECT_TRUE(SettingsFile); // the inner stop balances the inner start only
    StopSharedRuntime();
    EXPECT_FALSE(SettingsFile);
    StopSessionLog();
}

} // namespace
