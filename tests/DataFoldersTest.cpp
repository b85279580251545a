/*
 * Tests for how data folders are found, recorded and created. GetFolder resolves a folder from its
 * record in the FOLDERS section or from a default under APPDATA, creates it and saves the settings
 * file. SetFolder records a path with a trailing separator, mkdirsafe returns and logs the system
 * error code, and CreateFolderTree builds and records the whole tree. Each test builds a TempWorld
 * and a RecordingUi and calls LocateSettings first. Results are checked against the settings file,
 * reloaded with platform::IniFile, and against the lines in SessionLog. The helpers that touch
 * FOLDERS restore the section that was selected before, because the tests also check that the code
 * under test leaves SettingsSection as it found it.
 */
#include "platform/Environment.h"
#include "platform/IniFile.h"
#include "platform/LocaleFormats.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Replaces "$A" (APPDATA), "$P" (the profile) and "$R" (the world's root) in a table's text.
std::string InWorld(const TempWorld& world, std::string text) {
    // Each two-character mark is replaced wherever it occurs, which is why replace takes a length
    // of 2. For example, with AppData "/a", "$A/Kveldor/log/" becomes "/a/Kveldor/log/".
    const std::pair<const char*, const std::string*> marks[] = {
        {"$A", &world.AppData}, {"$P", &world.Profile}, {"$R", &world.Root}};
    for (const auto& [mark, value] : marks)
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, 2, *value);
    return text;
}

// Reads through the settings API rather than the file, and restores the caller's section so the
// test's own selection is left as it was.
std::string RecordedFolder(const std::string& key) {
    const std::string previous = SettingsSection;
    SelectSettingsSection("FOLDERS");
    const std::string value = ReadSettingString(key);
    SelectSettingsSection(previous);
    return value;
}

// Writes the value exactly as given, with no trailing separator added, so a row can record text
// such as "%APPDATA%/Kveldor/tmp" unchanged.
void RecordRaw(const std::string& key, const std::string& value) {
    const std::string previous = SettingsSection;
    SelectSettingsSection("FOLDERS");
    WriteSettingString(key, value);
    SelectSettingsSection(previous);
}

// The line is a date-and-time stamp, one blank and the text.
bool IsLogLine(const std::string& line, const std::string& text) {
    // The length check leaves at least one character for the stamp before " text". Whatever
    // precedes that must parse with StrToDateTime, so a line holding only the text fails.
    if (line.size() <= text.size() + 1 || !line.ends_with(" " + text)) return false;
    return platform::StrToDateTime(line.substr(0, line.size() - text.size() - 1)).has_value();
}

void ExpectLogged(const std::vector<std::string>& texts) {
    // ASSERT stops the test before SessionLog is dereferenced when no log exists. The exact count
    // means any extra or missing line fails.
    ASSERT_TRUE(SessionLog);
    ASSERT_EQ(SessionLog->size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_TRUE(IsLogLine((*SessionLog)[i], texts[i])) << (*SessionLog)[i] << "\nexpected: " << texts[i];
}

// Members are constructed before SetUp runs, so LocateSettings sees the temporary world and the
// recording UI.
class DataFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { LocateSettings(); }

    TempWorld World;
    RecordingUi Ui;
};

// Each row gets a fresh world. A recorded folder that exists is used with "/" appended. A
// %APPDATA% or %USERPROFILE% record is expanded in the result but stored unexpanded. A record
// naming a missing folder ($R/gone) falls back to the default and overwrites the record.
// "data/vorn" and "brev" are stored under the bare name, not under a "_folder" key. "tmp/tumb"
// keeps its trailing slash and also gets a nested "tumb" folder.
TEST(DataFoldersResolution, ResolvesRecordsAndSaves) {
    const struct {
        const char* Name;
        const char* Recorded; // under Name + "_folder" before the lookup; "" for nothing
        const char* Existing; // a folder made before the lookup; "" for none
        const char* Result;
        const char* Key; // where the lookup leaves its record
        const char* Stored;
        const char* AlsoMade; // a further folder the lookup creates; "" for none
    } cases[] = {
        {"log", "", "", "$A/Kveldor/log/", "log_folder", "$A/Kveldor/log", ""},
        {"log", "$R/mylog", "$R/mylog", "$R/mylog/", "log_folder", "$R/mylog", ""},
        {"tmp", "%APPDATA%/Kveldor/tmp", "$A/Kveldor/tmp", "$A/Kveldor/tmp/", "tmp_folder",
         "%APPDATA%/Kveldor/tmp", ""},
        {"tmp", "%USERPROFILE%/scratch", "$P/scratch", "$P/scratch/", "tmp_folder", "%USERPROFILE%/scratch",
         ""},
        {"log", "$R/gone", "", "$A/Kveldor/log/", "log_folder", "$A/Kveldor/log", ""},
        {"tmp/tumb", "", "", "$A/Kveldor/tmp/tumb/", "tmp/tumb_folder", "$A/Kveldor/tmp/tumb/",
         "$A/Kveldor/tmp/tumb/tumb"},
        {"data/vorn", "", "", "$A/Kveldor/data/vorn/", "data/vorn", "$A/Kveldor/data/vorn/", ""},
        {"brev", "", "", "$A/Kveldor/brev/", "brev", "$A/Kveldor/brev", ""},
        // The programs folder an installed updater uses, moved by editing its record.
        {"programs", "", "", "$A/Kveldor/programs/", "programs_folder", "$A/Kveldor/programs", ""},
        {"programs", "$R/progs", "$R/progs", "$R/progs/", "programs_folder", "$R/progs", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " recorded as '" + c.Recorded + "'");
        TempWorld world;
        RecordingUi ui;
        LocateSettings();
        const auto at = [&](const char* text) { return InWorld(world, text); };
        // The folder and the record are prepared first. CUSTOM is selected last so the test can
        // check afterwards that GetFolder restored it.
        if (*c.Existing) fs::create_directories(at(c.Existing));
        if (*c.Recorded) RecordRaw(std::string(c.Name) + "_folder", at(c.Recorded));
        SelectSettingsSection("CUSTOM");
        fs::remove(SettingsFileName); // so the file's presence afterwards shows the lookup saved it

        EXPECT_EQ(GetFolder(c.Name), at(c.Result));

        // GetFolder switches to FOLDERS to record and must switch back to the caller's section.
        EXPECT_EQ(SettingsSection, "CUSTOM");
        EXPECT_TRUE(fs::is_directory(at(c.Result)));
        if (*c.AlsoMade) {
            EXPECT_TRUE(fs::is_directory(at(c.AlsoMade)));
        }
        const platform::IniFile saved = platform::IniFile::Load(SettingsFileName);
        EXPECT_EQ(saved.Read("FOLDERS", c.Key), at(c.Stored));
        const std::string folderKey = std::string(c.Name) + "_folder";
        // Only rows whose key lacks the "_folder" suffix reach this check; for them no "_folder"
        // entry may be written at all.
        if (c.Key != folderKey) {
            EXPECT_EQ(saved.Read("FOLDERS", folderKey), std::nullopt);
        }
    }
}

// An empty path is recorded empty, with no lone separator.
TEST_F(DataFoldersTest, SetFolderAddsTheSeparatorOnlyWhenMissing) {
    const struct {
        const char* Path;
        const char* Recorded;
    } cases[] = {{"/x/doc", "/x/doc/"}, {"/x/doc/", "/x/doc/"}, {"", ""}};
    for (const auto& c : cases) {
        SetFolder("doc", c.Path);
        EXPECT_EQ(RecordedFolder("doc_folder"), c.Recorded) << c.Path;
        // SetFolder must leave STANDARD selected after each call.
        EXPECT_EQ(SettingsSection, "STANDARD");
    }
}

TEST_F(DataFoldersTest, MkdirsafeReturnsAndLogsTheSystemCode) {
    // The flag makes log lines collect in SessionLog, which ExpectLogged reads.
    LogToFileFlag = true;
    fs::create_directories(World.Root + "/old");
    const struct {
        const char* Path;
        int Code;
    } cases[] = {{"/new", 0}, {"/old", EEXIST}, {"/none/child", ENOENT}};
    for (const auto& c : cases) {
        const std::string path = World.Root + c.Path;
        // Reset so each case sees only its own line.
        SessionLog.reset();
        EXPECT_EQ(mkdirsafe(path), c.Code) << c.Path;
        const std::string expected =
            c.Code == 0 ? "Oppretter mappen " + path
                        : "FEIL: [mkdirsafe:" + std::to_string(c.Code) + "] kan ikke opprette mappen " + path;
        ExpectLogged({expected});
    }
}

// The first CreateFolderTree logs one creation line per folder in tree order. The second logs an
// EEXIST failure for each folder instead. After both runs every folder exists and is recorded with
// a trailing "/".
TEST(DataFoldersInstall, SecondInstallLogsEveryFolderAsExistingAndRecordsTheTree) {
    const std::vector<std::string> tree = {
        "archive",    "backup",     "data",       "data/brimo",  "data/tuvk",
        "data/skarv", "data/docs",  "data/vorn",  "etc",         "export",
        "export/xml", "export/pdf", "export/csv", "export/html", "export/html/varer",
        "import",     "images",     "spool",      "tmp",         "xml",
        "log",        "maler",      "maler/docs", "maler/skarv"};
    TempWorld world;
    RecordingUi ui;
    TempWorld::WriteFile(world.WorkDir + "/kveldor.ini", ""); // "etc" then names the working folder
    LocateSettings();
    // ASSERT, because every later expectation depends on the settings file in the working folder
    // being the one in use.
    ASSERT_EQ(RecordedFolder("etc_folder"), world.WorkDir + "/");
    const std::string root = world.AppData + "/Kveldor/";
    LogToFileFlag = true;

    CreateFolderTree();
    std::vector<std::string> created;
    for (const std::string& name : tree)
        created.push_back("Oppretter mappen " + root + name);
    ExpectLogged(created);

    // Cleared rather than reset, so the log object still exists for ExpectLogged's ASSERT_TRUE.
    SessionLog->clear();
    CreateFolderTree();
    std::vector<std::string> refused;
    for (const std::string& name : tree)
        refused.push_back("FEIL: [mkdirsafe:" + std::to_string(EEXIST) + "] kan ikke opprette mappen " +
                          root + name);
    ExpectLogged(refused);

    for (const std::string& name : tree) {
        EXPECT_TRUE(fs::is_directory(root + name)) << name;
        EXPECT_EQ(RecordedFolder(name + "_folder"), root + name + "/");
    }
    // Beside the program's folder: build/tests/ gives build/doc/. Recorded, not created.
    const fs::path programFolder = fs::path(platform::ExecutableFolder()).parent_path();
    EXPECT_EQ(RecordedFolder("doc_folder"), (programFolder.parent_path() / "doc").string() + "/");
}

} // namespace
