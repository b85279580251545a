/*
 * Tests the settings store. They cover how a run finds its settings file: the working folder
 * first, then the etc folder under the application data folder, or a logon file that the working
 * file names. They check what a first run writes into a new file and onto the desktop, and how
 * values read back as text, integers and booleans. The fixture sends the runtime's LogProc to
 * RecordLine so tests can count and match log lines, and it restores the logger and the narrow
 * codeset afterwards. Most tests begin with CloseSettings or a reset, because the store, FirstRun,
 * the chosen file name and the cached user name are globals that outlive one opening. Saves are
 * checked by loading the file from disk, and several tests show a save merging with what another
 * process wrote in the meantime.
 */
#include "runtime/vt_reg.h"

#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "platform/LocaleFormats.h"
#include "platform/TextCodec.h"
#include "runtime/textfil.h"
#include "runtime/vt_basic.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/SpecialFiles.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Kept at namespace scope because LogProc takes a plain function, so RecordLine cannot reach the
// fixture; the fixture clears it on construction and tests clear it again just before the call
// they measure.
std::vector<std::string> LoggedLines;
int RecordLine(const std::string& text) {
    LoggedLines.push_back(text);
    return 0;
}

// A world with one 800x600 monitor whose work area is shorter, so a reset frame is recognisable;
// log lines are recorded.
class SettingsStoreTest : public ::testing::Test {
protected:
    // The work area is 40 pixels shorter than the 800x600 monitor, so a frame reset to the work
    // area (0, 0, 800, 560) cannot be mistaken for a stored full-screen frame.
    SettingsStoreTest() {
        ui.WorkArea = {0, 0, 800, 560};
        LoggedLines.clear();
        // The runtime's logger is global: it is saved here and restored in the destructor so later
        // tests log normally.
        m_savedLogProc = LogProc;
        LogProc = RecordLine;
    }
    ~SettingsStoreTest() override {
        LogProc = m_savedLogProc;
        // Drops any narrow codeset a test forced, so the next test reads with the platform's own.
        platform::OverrideNarrowCodeset(std::nullopt);
    }

    // Ends in a slash, as SettingsFolder does, so the two compare as plain strings.
    std::string EtcFolder() const { return world.AppData + "/Kveldor/etc/"; }
    std::string WorkFile() const { return world.WorkDir + "/kveldor.ini"; }
    // The shortcut is named after the running program's file name plus .URL and lies in the given
    // folder under the profile.
    std::string ShortcutPath(const std::string& desktop) const {
        return world.Profile + "/" + desktop + "/" +
               fs::path(platform::ExecutablePath()).filename().string() + ".URL";
    }

    // Opens a file that already exists with the given text (so no first run).
    void OpenExisting(const std::string& text) {
        TempWorld::WriteFile(WorkFile(), text);
        OpenSettings(WorkFile());
    }

    // Loads from disk rather than asking the store, so a check shows what a save really wrote and
    // not what is held in memory.
    static Entries Saved(const std::string& path, const std::string& section) {
        return platform::IniFile::Load(path).Entries(section);
    }
    static std::string SavedValue(const std::string& path, const std::string& section,
                                  const std::string& key) {
        // A missing key reads as empty, as ReadSettingString does, so checks on disk and in memory
        // compare alike.
        return platform::IniFile::Load(path).Read(section, key).value_or("");
    }

    TempWorld world;
    RecordingUi ui;

private:
    TLogProc m_savedLogProc = nullptr;
};

// Built with the locale's TimeSep so the expected default times match on any locale; with ':' as
// TimeSep, Clock("08") gives "08:00".
std::string Clock(const char* hour) {
    return hour + std::string(1, TimeSep) + "00";
}

// The STANDARD section of a file made by a first run, in the order it is written.
Entries FirstRunStandard() {
    const std::string yes = "1";
    return {
        {"WinFrameLeft", "0"},
        {"WinFrameHeight", "560"},
        {"WinFrameTop", "0"},
        {"WinFrameWidth", "800"},
        {"DesktopColor_Message", "55295"},
        {"DesktopColor_Dialog", "14474460"},
        {"DesktopColor_TopPanel", "8421376"},
        {"DesktopColor_Smallpanel", "12632256"},
        {"DesktopColor_Frame", "2105344"},
        {"DesktopColor_MenuPanel", "5197568"},
        {"DesktopColor_FormBackGround", "15856098"},
        {"DesktopColor_DetailPanel", "10460928"},
        {"SQL_SlowLine", yes},
        {"LoadDBGridValues", yes},
        {"DB_Version", yes},
        {"UseCloseMenu", yes},
        {"AutoDocumentInsertData", yes},
        {"AutoDocumentCreateTumb", yes},
        {"AutoDocumentConfirmOverwrite", yes},
        {"AutoDocument_PrivateEmail", yes},
        {"AutoDocument_UseDatePrefix", yes},
        {"AutoDocument_UsePicturePrefix", yes},
        {"Skriver_ToppMarg", "10"},
        {"Skriver_BunnMarg", "10"},
        {"Skriver_VenstreMarg", "10"},
        {"Skriver_HoyreMarg", "10"},
        {"PrintOwnerInfo", yes},
        {"Skriver_BrevSidenummer", "1"},
        {"SumHourInOrder", yes},
        {"CheckHourInOrder", yes},
        {"CheckCostCenterInOrder", yes},
        {"ORP_ShowCalReg", yes},
        {"ORP_ShowCal", yes},
        {"ORP_UseCalReg", yes},
        {"FakturaDager", "10 dager"},
        {"Arbeid_ArbeidstidStart", Clock("08")},
        {"Arbeid_ArbeidstidSlutt", Clock("16")},
        {"Arbeid_PauseLengd1", "30"},
        {"Arbeid_PauseLengd2", "30"},
        {"Arbeid_PauseTid1", Clock("12")},
        {"Arbeid_PauseTid2", Clock("16")},
        {"AutoCorrectHours", yes},
        {"SynkRekursiv", yes},
        {"DocumentShowOnlyNew", "0"},
        {"DocumentShowOnlyNew2", yes},
    };
}

// With no settings file anywhere the run is a first run: it makes the etc folder under the
// application data folder, fills STANDARD and FOLDERS, stamps INI_SELF and puts a shortcut on the
// desktop.
TEST_F(SettingsStoreTest, FirstRunCreatesTheFolderAndFillsTheNewFile) {
    LocateSettings();
    ASSERT_TRUE(SaveSettings());

    EXPECT_TRUE(FirstRun);
    EXPECT_EQ(SettingsFolder, EtcFolder());
    EXPECT_EQ(SettingsFileName, EtcFolder() + "kveldor.ini");
    EXPECT_EQ(Saved(SettingsFileName, "STANDARD"), FirstRunStandard());
    EXPECT_EQ(Saved(SettingsFileName, "FOLDERS"), (Entries{{"etc_folder", EtcFolder()}}));

    // INI_SELF holds seven CREATED_ stamps followed by the same seven MODIFIED_ ones, fourteen
    // entries in all.
    const Entries stamps = Saved(SettingsFileName, "INI_SELF");
    const std::vector<std::string> suffixes = {"TIME",       "NAME",  "PROGRAM", "USER",
                                               "INIVERSION", "BUILD", "LOGIN"};
    const std::vector<std::string> values = {"",
                                             SettingsFileName,
                                             platform::ExecutablePath(),
                                             "tester",
                                             "11.46/64",
                                             "3069",
                                             "LOGIN: tester  node: testhost.testdomain"};
    ASSERT_EQ(stamps.size(), 2 * suffixes.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        // n picks the suffix for both halves: i = 9 gives n = 2, so that entry must be
        // MODIFIED_PROGRAM holding the program's path.
        const std::size_t n = i % suffixes.size();
        EXPECT_EQ(stamps[i].first, (i < suffixes.size() ? "CREATED_" : "MODIFIED_") + suffixes[n]);
        // Time stamps change from run to run, so they only have to parse as a date and time.
        if (n == 0)
            EXPECT_TRUE(platform::StrToDateTime(stamps[i].second).has_value()) << stamps[i].second;
        else
            EXPECT_EQ(stamps[i].second, values[n]) << stamps[i].first;
    }

    // The shortcut is itself an INI file whose InternetShortcut section points at the program by a
    // file URL and takes its icon from the program.
    const std::string program = platform::ExecutablePath();
    EXPECT_EQ(Saved(ShortcutPath("Desktop"), "InternetShortcut"),
              (Entries{{"URL", "file://" + program}, {"IconIndex", "0"}, {"IconFile", program}}));
}

TEST_F(SettingsStoreTest, ShortcutGoesToDesktopElseSkrivebordAndNeverStopsTheStart) {
    const struct {
        bool Desktop;
        bool Skrivebord;
        std::string Expected; // folder that receives the shortcut, or none
    } cases[] = {{true, true, "Desktop"}, {false, true, "Skrivebord"}, {false, false, ""}};
    // Each pass is a new first run: the store and its state are reset, the application's data
    // folder and both desktop folders are removed, and then only the folders the case asks for are
    // made.
    for (const auto& c : cases) {
        CloseSettings();
        ResetSettingsState();
        fs::remove_all(world.AppData + "/Kveldor");
        fs::remove_all(world.Profile + "/Desktop");
        fs::remove_all(world.Profile + "/Skrivebord");
        if (c.Desktop) fs::create_directories(world.Profile + "/Desktop");
        if (c.Skrivebord) fs::create_directories(world.Profile + "/Skrivebord");

        LocateSettings();
        // A default present in the store shows that the first run went on to fill the file even
        // when no desktop folder existed.
        EXPECT_TRUE(ReadSettingBool("SQL_SlowLine")) << c.Desktop << c.Skrivebord;
        EXPECT_EQ(fs::exists(ShortcutPath("Desktop")), c.Expected == "Desktop");
        EXPECT_EQ(fs::exists(ShortcutPath("Skrivebord")), c.Expected == "Skrivebord");
    }
}

// A file that already exists is read as it is: no defaults are added and no shortcut is made, but
// INI_SELF is stamped on opening.
TEST_F(SettingsStoreTest, AnExistingFileIsStampedButGetsNoDefaults) {
    const std::string appDataFile = EtcFolder() + "kveldor.ini";
    const struct {
        const char* Name;
        std::string WorkText;    // kveldor.ini in the working folder; none when empty
        std::string AppDataText; // the one in APPDATA
        std::string ExpectedFile;
        bool ExpectCreationStamps;
    } cases[] = {
        {"working folder wins", "[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nFrom=work\n",
         "[STANDARD]\nFrom=appdata\n", WorkFile(), false},
        {"no MODIFIED_TIME", "", "[INI_SELF]\nCREATED_TIME=old\n[STANDARD]\nFrom=appdata\n", appDataFile,
         true},
    };
    for (const auto& c : cases) {
        CloseSettings();
        // Removes the working file an earlier case wrote, so only this case's own files decide
        // which one is chosen.
        fs::remove(WorkFile());
        if (!c.WorkText.empty()) TempWorld::WriteFile(WorkFile(), c.WorkText);
        TempWorld::WriteFile(appDataFile, c.AppDataText);

        LocateSettings();
        EXPECT_FALSE(FirstRun) << c.Name;
        EXPECT_EQ(SettingsFileName, c.ExpectedFile) << c.Name;
        EXPECT_EQ(ReadSettingString("From"), c.ExpectedFile == WorkFile() ? "work" : "appdata") << c.Name;
        // Defaults that a first run would write stay missing and read as empty.
        EXPECT_EQ(ReadSettingString("SQL_SlowLine"), "") << c.Name;
        EXPECT_EQ(ReadSettingString("DesktopColor_TopPanel"), "") << c.Name;
        EXPECT_FALSE(fs::exists(ShortcutPath("Desktop"))) << c.Name;

        SelectSettingsSection("INI_SELF");
        // The old MODIFIED_TIME is replaced, which shows the file was stamped on opening.
        EXPECT_NE(ReadSettingString("MODIFIED_TIME"), "x") << c.Name;
        EXPECT_EQ(ReadSettingString("MODIFIED_NAME"), c.ExpectedFile) << c.Name;
        // CREATED_ stamps are added only to a file without MODIFIED_TIME; an existing CREATED_TIME
        // does not stop CREATED_NAME from being written.
        EXPECT_EQ(ReadSettingString("CREATED_NAME"), c.ExpectCreationStamps ? c.ExpectedFile : "") << c.Name;
        // Goes back to the default section, where the next case reads From.
        ResetSettingsSection();
    }
}

// On this platform "KVELDOR.INI" is not "kveldor.ini": it is a file of its own, new on first
// use, and so filled like a first run.
TEST_F(SettingsStoreTest, UseLogonIniFileSavesAndSwitchesToTheLogonFile) {
    const struct {
        const char* LogonIniFile;
        const char* ExistingLogonText; // nullptr: the logon file does not exist
        const char* ExpectedName;
        bool ExpectFirstRunFill;
    } cases[] = {
        {"", nullptr, "KVELDOR.INI", true},
        {"localhost.ini", nullptr, "localhost.ini", true},
        {"localhost.ini", "[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nFrom=logon\n", "localhost.ini", false},
    };
    for (const auto& c : cases) {
        CloseSettings();
        ResetSettingsState();
        // Set by hand so each case starts with FirstRun false, whatever the reset leaves.
        FirstRun = false;
        for (const char* name : {"kveldor.ini", "KVELDOR.INI", "localhost.ini"})
            fs::remove(world.WorkDir + "/" + name);
        fs::remove_all(world.Profile + "/Desktop");
        fs::create_directories(world.Profile + "/Desktop");
        // The working file has MODIFIED_TIME, so it is no first run itself; it only points at the
        // logon file, and an empty LogonIniFile falls back to KVELDOR.INI in the same folder.
        TempWorld::WriteFile(WorkFile(),
                             std::string("[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nUseLogonIniFile=1\n"
                                         "LogonIniFile=") +
                                 c.LogonIniFile + "\n");
        const std::string logonFile = world.WorkDir + "/" + c.ExpectedName;
        if (c.ExistingLogonText) TempWorld::WriteFile(logonFile, c.ExistingLogonText);

        LocateSettings();
        const std::string label = c.ExpectedName + std::string(c.ExistingLogonText ? " existing" : " new");
        EXPECT_EQ(SettingsFileName, logonFile) << label;
        EXPECT_EQ(SettingsFolder, world.WorkDir + "/") << label;
        // The working file is saved with its stamp before the switch, so on disk it names itself.
        EXPECT_EQ(SavedValue(WorkFile(), "INI_SELF", "MODIFIED_NAME"), WorkFile()) << label;
        EXPECT_EQ(ReadSettingString("From"), c.ExistingLogonText ? "logon" : "") << label;
        // Defaults and the shortcut appear only when the logon file was new.
        EXPECT_EQ(ReadSettingBool("SQL_SlowLine"), c.ExpectFirstRunFill) << label;
        EXPECT_EQ(fs::exists(ShortcutPath("Desktop")), c.ExpectFirstRunFill) << label;
        // The palette held in memory is the same in all three cases, whether or not defaults were
        // written into the logon file.
        EXPECT_EQ(DesktopColors.TopPanel, 0x506050) << label;
        SelectSettingsSection("FOLDERS");
        // The logon file's FOLDERS records the working folder, with its slash, as the etc folder.
        EXPECT_EQ(ReadSettingString("etc_folder"), world.WorkDir + "/") << label;
        ResetSettingsSection();
    }
}

// A stored frame is kept only when it fits the virtual screen measured from the monitors;
// otherwise it is replaced by the work area.
TEST_F(SettingsStoreTest, WindowFrameStaysOnlyInsideTheVirtualScreen) {
    using platform::Rect;
    const std::vector<Rect> single{{0, 0, 800, 600}};
    // Two monitors side by side: the virtual screen starts at -800 and is 1600 wide.
    const std::vector<Rect> pair{{-800, 0, 800, 600}, {0, 0, 800, 600}};
    const struct {
        std::vector<Rect> Monitors;
        Rect Frame;
        bool Stays;
    } cases[] = {
        {single, {0, 0, 800, 600}, true},
        {single, {0, 0, 800, 599}, false},
        {single, {0, 0, 799, 600}, false},
        {single, {1, 0, 800, 600}, false},
        {single, {0, 1, 800, 600}, false},
        {single, {-1, 0, 800, 600}, false},
        {{{0, 0, 1920, 1080}}, {1120, 480, 800, 600}, true},
        {pair, {-800, 0, 800, 600}, true},
        {pair, {-801, 0, 800, 600}, false},
        // The far bound is the screen's width (1600), not its right edge (800).
        {pair, {800, 0, 800, 600}, true},
        {pair, {801, 0, 800, 600}, false},
        {{}, {0, 0, 800, 600}, false},
    };
    for (const auto& c : cases) {
        CloseSettings();
        // The monitors are set before opening, because the frame is checked as the file is opened.
        ui.MonitorList = c.Monitors;
        OpenExisting("[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nWinFrameLeft=" + std::to_string(c.Frame.Left) +
                     "\nWinFrameTop=" + std::to_string(c.Frame.Top) +
                     "\nWinFrameWidth=" + std::to_string(c.Frame.Width) +
                     "\nWinFrameHeight=" + std::to_string(c.Frame.Height) + "\n");
        // A frame that does not stay is reset to the work area, 0, 0, 800, 560.
        const Rect expected = c.Stays ? c.Frame : Rect{0, 0, 800, 560};
        const Rect frame{ReadSettingInteger("WinFrameLeft"), ReadSettingInteger("WinFrameTop"),
                         ReadSettingInteger("WinFrameWidth"), ReadSettingInteger("WinFrameHeight")};
        EXPECT_EQ(frame, expected) << c.Frame.Left << "," << c.Frame.Top << " " << c.Frame.Width << "x"
                                   << c.Frame.Height << " on " << c.Monitors.size() << " monitors";
    }
}

// A run without a screen (--status from a timer) knows nothing of the user's monitors: a frame
// that would not fit the made-up screen stays where the user left it.
TEST_F(SettingsStoreTest, WithoutAScreenTheWindowFrameIsLeftAsItIs) {
    CloseSettings();
    // With no screen the frame check is skipped; an empty monitor list on its own resets the
    // frame, as the last case of the test above shows.
    ui.ScreenPresent = false;
    ui.MonitorList = {};
    OpenExisting("[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nWinFrameLeft=2400\nWinFrameTop=900\n"
                 "WinFrameWidth=643\nWinFrameHeight=716\n");
    const platform::Rect frame{ReadSettingInteger("WinFrameLeft"), ReadSettingInteger("WinFrameTop"),
                               ReadSettingInteger("WinFrameWidth"), ReadSettingInteger("WinFrameHeight")};
    EXPECT_EQ(frame, (platform::Rect{2400, 900, 643, 716}));
}

// Integers read as decimal with an optional minus sign, or as hex after 0x or 0X, within 32 bits.
// Anything else reads as 0: a plus sign, trailing text, an empty value or a number out of range. A
// boolean is true exactly when the value reads as a non-zero integer.
TEST_F(SettingsStoreTest, ValuesReadBackInTheirForms) {
    OpenExisting("[INI_SELF]\nMODIFIED_TIME=x\n");
    const struct {
        const char* Stored;
        std::int32_t Integer;
        bool Boolean;
    } cases[] = {
        {"0x1F", 31, true},
        {"0X1f", 31, true},
        {"abc", 0, false},
        {"True", 0, false},
        {"-5", -5, true},
        {"1", 1, true},
        {"0", 0, false},
        {"12abc", 0, false},
        {"", 0, false},
        {"+5", 0, false},
        {"0x", 0, false},
        {"2147483647", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true},
        {"2147483648", 0, false},
        {"0xFFFFFFFF", -1, true},
        {"0x100000000", 0, false},
    };
    // Hex keeps the 32 bits as they are: 0xFFFFFFFF reads as -1 and so as true, while 0x100000000
    // needs 33 bits and reads as 0; every value still reads back unchanged as text.
    for (const auto& c : cases) {
        WriteSettingString("Value", c.Stored);
        EXPECT_EQ(ReadSettingString("Value"), c.Stored);
        EXPECT_EQ(ReadSettingInteger("Value"), c.Integer) << c.Stored;
        EXPECT_EQ(ReadSettingBool("Value"), c.Boolean) << c.Stored;
    }
    EXPECT_EQ(ReadSettingString("Missing"), "");
    EXPECT_EQ(ReadSettingInteger("Missing"), 0);
    EXPECT_FALSE(ReadSettingBool("Missing"));

    // Booleans are written as 1 and 0, and integers in decimal: 0x808000 is 128 × 65536 + 128 ×
    // 256 = 8421376, and INT32_MIN survives the round trip.
    WriteSettingBool("Yes", true);
    WriteSettingBool("No", false);
    WriteSettingInteger("Colour", 0x808000);
    WriteSettingInteger("Lowest", INT32_MIN);
    EXPECT_EQ(ReadSettingString("Yes"), "1");
    EXPECT_EQ(ReadSettingString("No"), "0");
    EXPECT_EQ(ReadSettingString("Colour"), "8421376");
    EXPECT_EQ(ReadSettingInteger("Lowest"), INT32_MIN);
}

TEST_F(SettingsStoreTest, TextOutsideTheNarrowSetComesBackAsQuestionMarks) {
    // Forces a narrow set that cannot hold every character, so the conversion on reading and
    // writing shows.
    platform::OverrideNarrowCodeset("ISO-8859-1");
    // A file with a byte-order mark holds any character; the accessors still hand out narrow text.
    OpenExisting("\xEF\xBB\xBF[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nEuro=5 \xE2\x82\xAC\n");
    EXPECT_EQ(ReadSettingString("Euro"), "5 ?");

    // A character the narrow set holds comes back unchanged; one it cannot hold becomes a question
    // mark.
    WriteSettingString("Navn", "\xC3\x86rlig \xE2\x82\xAC");
    EXPECT_EQ(ReadSettingString("Navn"), "\xC3\x86rlig ?");
    // Keys are converted too: a key written with such a character is found under its name with a
    // question mark in that place.
    WriteSettingString("Pris\xE2\x82\xAC", "v");
    EXPECT_EQ(ReadSettingString("Pris?"), "v");
}

// The name comes from the command line, else USERNAME, else USER, else anonymous. The login text
// uses only the logon name from the environment and is empty after "LOGIN: " when neither variable
// is set.
TEST_F(SettingsStoreTest, UserNameIsTheCommandLineUserElseTheLogonNameElseAnonymous) {
    const std::string node = "  node: testhost.testdomain";
    const struct {
        const char* CommandLine;
        std::optional<std::string> UserName; // USERNAME
        std::optional<std::string> User;     // USER
        const char* Expected;
        std::string Login;
    } cases[] = {
        {"kari", "tester", "ola", "kari", "LOGIN: tester" + node},
        {"", "tester", "ola", "tester", "LOGIN: tester" + node},
        {"", std::nullopt, "ola", "ola", "LOGIN: ola" + node},
        {"", std::nullopt, std::nullopt, "anonymous", "LOGIN: " + node},
    };
    for (const auto& c : cases) {
        world.SetEnv("USERNAME", c.UserName);
        world.SetEnv("USER", c.User);
        CommandLineUser = c.CommandLine;
        // Clears the cached name so each case chooses afresh.
        ResetSettingsState();
        EXPECT_EQ(CurrentUserName(), c.Expected);
        EXPECT_EQ(LoginText(), c.Login);
        CommandLineUser = "someone else";
        EXPECT_EQ(CurrentUserName(), c.Expected) << "the first call fixes the name for the run";
    }
}

// The shut-down saves, closes and opens the file again while FirstRun is still set.
TEST_F(SettingsStoreTest, ReopeningInTheSameRunKeepsWhatWasChangedSinceTheFirstRun) {
    // A first run's defaults are not written again over a file reopened in the same run, and
    // neither is the shortcut, so the user's changes and another program's edit survive.
    LocateSettings();
    ASSERT_TRUE(FirstRun);
    WriteSettingBool("SQL_SlowLine", false);
    WriteSettingInteger("DesktopColor_TopPanel", 42);
    ASSERT_TRUE(SaveSettings());
    CloseSettings();
    platform::IniFile other = platform::IniFile::Load(SettingsFileName); // another program of the suite
    other.Write("STANDARD", "Arbeid_PauseLengd1", "45");
    other.Save(SettingsFileName);
    // Removing the shortcut shows whether reopening makes it again.
    fs::remove(ShortcutPath("Desktop"));

    OpenSettings(SettingsFileName);
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(SavedValue(SettingsFileName, "STANDARD", "SQL_SlowLine"), "0");
    EXPECT_EQ(SavedValue(SettingsFileName, "STANDARD", "DesktopColor_TopPanel"), "42");
    EXPECT_EQ(SavedValue(SettingsFileName, "STANDARD", "Arbeid_PauseLengd1"), "45");
    EXPECT_FALSE(fs::exists(ShortcutPath("Desktop")));
}

// Each case breaks saving in its own way after a value has changed in memory; the change must stay
// in memory and the file on disk must stay as it was.
TEST_F(SettingsStoreTest, AFailedSaveReturnsFalseLogsOneLineAndKeepsTheSettings) {
    struct Case {
        const char* Name;
        void (*Break)(const std::string& folder, const std::string& file);
    };
    std::vector<Case> cases = {
        {"read-only file",
         [](const std::string&, const std::string& file) {
             fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         }},
        {"folder gone", [](const std::string& folder, const std::string&) { fs::remove_all(folder); }},
    };
    if (geteuid() != 0) // permissions do not hold back root
        cases.push_back({"read-only folder", [](const std::string& folder, const std::string&) {
                             fs::permissions(folder, fs::perms::owner_write, fs::perm_options::remove);
                         }});
    for (const Case& c : cases) {
        const std::string folder = world.Root + "/" + c.Name;
        const std::string file = folder + "/kveldor.ini";
        // CRLF endings and a blank line, so a byte-for-byte compare shows that the failed save did
        // not rewrite the file.
        const std::string before = "[INI_SELF]\r\nMODIFIED_TIME=x\r\n\r\n[STANDARD]\r\nKept=old\r\n";
        TempWorld::WriteFile(file, before);
        CloseSettings();
        OpenSettings(file);
        WriteSettingString("Kept", "new");
        c.Break(folder, file);
        // Cleared after opening, so only what the save logs is counted.
        LoggedLines.clear();

        EXPECT_FALSE(SaveSettings()) << c.Name;
        EXPECT_EQ(ReadSettingString("Kept"), "new") << c.Name;
        ASSERT_EQ(LoggedLines.size(), 1u) << c.Name;
        // rfind from position 0 matches only at the start, so this checks that the message begins
        // with the file's name and goes on with a reason.
        EXPECT_EQ(LoggedLines[0].rfind("FEIL: kan ikke lagre " + file + ": ", 0), 0u) << LoggedLines[0];
        // When the folder itself was removed there is no file to compare.
        if (fs::exists(folder)) {
            EXPECT_EQ(TempWorld::ReadFile(file), before) << c.Name;
            // Only the settings file is in the folder, so the failed save left nothing else
            // behind, such as a lock file.
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.Name;
        }
    }
}

// Anything but a regular file at the name starts the program with defaults instead of blocking it
// (a FIFO without a writer) and is never replaced.
TEST_F(SettingsStoreTest, ASettingsFileThatIsNoRegularFileIsNeverReplaced) {
    const HangGuard guard;
    const struct {
        const char* Name;
        void (*Make)(const std::string& path);
        fs::file_type Type;
    } cases[] = {
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         fs::file_type::fifo},
        {"socket", [](const std::string& path) { MakeSocket(path); }, fs::file_type::socket},
        {"folder", [](const std::string& path) { fs::create_directory(path); }, fs::file_type::directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Resets all runtime state so each case locates its file afresh.
        ResetRuntimeState();
        fs::remove_all(WorkFile());
        c.Make(WorkFile());
        LoggedLines.clear();

        LocateSettings();
        EXPECT_EQ(SettingsFileName, WorkFile());
        // Something at the name is not treated as a missing file, so this is no first run and no
        // defaults are written.
        EXPECT_FALSE(FirstRun);
        EXPECT_EQ(ReadSettingString("SQL_SlowLine"), "");
        ASSERT_FALSE(LoggedLines.empty());
        EXPECT_EQ(LoggedLines[0], "FEIL: kan ikke lese " + WorkFile() + ": cannot read " + WorkFile() +
                                      ": not a regular file");
        // The save is refused, the thing at the name keeps its type, and no lock file is left
        // beside it.
        EXPECT_FALSE(SaveSettings());
        EXPECT_EQ(fs::symlink_status(WorkFile()).type(), c.Type);
        EXPECT_FALSE(fs::exists(WorkFile() + ".lock"));
    }
}

// Another program of the suite saves between this one's opening and its saves: a data-folder
// lookup (which saves) and the last save keep what the other saved, and this program then sees it.
TEST_F(SettingsStoreTest, SavesKeepWhatAnotherProgramSavedMeanwhile) {
    // The open file holds the old values; MakerWebSite is then changed in memory only.
    OpenExisting("[INI_SELF]\r\nMODIFIED_TIME=x\r\n\r\n[STANDARD]\r\nDownloadServer=http://old\r\n"
                 "MakerWebSite=http://old\r\n");
    WriteSettingString("MakerWebSite", "http://maker");

    // The child is a separate process with its own copy of the store: it reopens the file from
    // disk, changes another key, adds a section and saves before the parent goes on.
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        CloseSettings();
        OpenSettings(WorkFile());
        WriteSettingString("DownloadServer", "http://mirror");
        SelectSettingsSection("Other");
        WriteSettingString("Own", "1");
        _exit(SaveSettings() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    // The exit code is 0 only when the child's save succeeded.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // GetFolder saves the log folder it records, and that save merges: the child's key and section
    // and the parent's unsaved change all reach the file, and the parent's store now holds the
    // child's value.
    EXPECT_EQ(GetFolder("log"), DataRoot() + "log/");
    EXPECT_EQ(ReadSettingString("DownloadServer"), "http://mirror");
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "DownloadServer"), "http://mirror");
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "MakerWebSite"), "http://maker");
    // Recorded without the trailing slash that GetFolder hands back.
    EXPECT_EQ(SavedValue(WorkFile(), "FOLDERS", "log_folder"), DataRoot() + "log");
    EXPECT_EQ(SavedValue(WorkFile(), "Other", "Own"), "1");

    // A later save by this program keeps the child's key and writes its own newer value.
    WriteSettingString("MakerWebSite", "http://later");
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "DownloadServer"), "http://mirror");
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "MakerWebSite"), "http://later");
    EXPECT_EQ(SavedValue(WorkFile(), "INI_SELF", "MODIFIED_NAME"), WorkFile());
}

// A file whose lines end in a lone CR keeps every key through an opening and a save.
TEST_F(SettingsStoreTest, KeysAfterALoneCarriageReturnAreKept) {
    OpenExisting("[INI_SELF]\rMODIFIED_TIME=x\r[STANDARD]\rMakerWebSite=http://maker\r"
                 "DownloadServer=http://mirror\r");
    // Each lone CR ends a line, so DownloadServer is read as a key of its own.
    EXPECT_EQ(ReadSettingString("DownloadServer"), "http://mirror");
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "DownloadServer"), "http://mirror");
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "MakerWebSite"), "http://maker");
}

// The lock file cannot be made beside the settings: the save still takes in the file as it is now
// and says in the log that it went without the lock.
TEST_F(SettingsStoreTest, ASaveWithoutTheLockStillMergesAndIsLogged) {
    OpenExisting("[INI_SELF]\r\nMODIFIED_TIME=x\r\n");
    // A folder at the lock's path makes the lock file impossible to open.
    fs::create_directory(WorkFile() + ".lock");
    // Another program's change, written after opening, which the save must merge.
    TempWorld::WriteFile(WorkFile(), "[INI_SELF]\r\nMODIFIED_TIME=x\r\n[STANDARD]\r\nOther=1\r\n");
    WriteSettingString("Mine", "2");
    LoggedLines.clear();

    EXPECT_TRUE(SaveSettings());
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "Other"), "1");
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "Mine"), "2");
    // Exactly one log line, naming the file and why the lock could not be opened.
    ASSERT_EQ(LoggedLines.size(), 1u);
    EXPECT_EQ(LoggedLines[0],
              "Lagret " + WorkFile() + " uten lås: cannot open " + WorkFile() + ".lock: Is a directory");
}

TEST_F(SettingsStoreTest, SetFolderRecordsInFoldersWithATrailingSlashAndWithoutSaving) {
    OpenExisting("[INI_SELF]\nMODIFIED_TIME=x\n");
    SelectSettingsSection("Mine");
    const struct {
        const char* Name;
        const char* Path;
        const char* Recorded;
    } cases[] = {{"doc", "/x/doc", "/x/doc/"}, {"log", "/x/log/", "/x/log/"}, {"tmp", "", ""}};
    for (const auto& c : cases) {
        // The key in FOLDERS is the name plus _folder; a path gains a slash only if it lacks one,
        // and an empty path stays empty.
        SetFolder(c.Name, c.Path);
        // Recording a folder leaves the selected section as it was.
        EXPECT_EQ(SettingsSection, "Mine");
        EXPECT_EQ(SettingsFile->Read("FOLDERS", c.Name + std::string("_folder")), c.Recorded) << c.Name;
    }
    // Nothing reaches the disk until a save.
    EXPECT_TRUE(Saved(WorkFile(), "FOLDERS").empty());
}

// After CloseSettings, reads give empty, false and 0, a write is dropped, and a save returns false
// without touching the file.
TEST_F(SettingsStoreTest, AClosedStoreReadsDefaultsAndSavesNothing) {
    OpenExisting("[INI_SELF]\nMODIFIED_TIME=x\n[STANDARD]\nA=1\n");
    CloseSettings();
    EXPECT_EQ(ReadSettingString("A"), "");
    EXPECT_FALSE(ReadSettingBool("A"));
    EXPECT_EQ(ReadSettingInteger("A"), 0);
    WriteSettingString("B", "x");
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(SavedValue(WorkFile(), "STANDARD", "B"), "");
}

} // namespace
