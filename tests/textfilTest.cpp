/*
 * Tests the runtime's session log and its text files. LogProc adds a stamped line to the in-memory
 * SessionLog only while LogToFileFlag is on, ClearLog cuts the file to one stamped line,
 * LoadSessionLogFile replaces the list with the file's lines, and StopSessionLog saves the list
 * with the start-up trace last and then drops both the list and the log's folder. The log
 * functions need StartSettingsAndLogFolder first. Text files are written beside their target and
 * replace it only on close. Failures reach the user as a message box, or as one line on standard
 * error at stop.
 */
#include "runtime/textfil.h"

#include "platform/Environment.h"
#include "platform/LocaleFormats.h"
#include "platform/TextCodec.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The one line ClearLog writes, after its stamp; its non-ASCII letter lets FileIsInTheNarrowSet
// see the file's encoding in raw bytes.
const std::string ClearedText = "LOGGFIL TØMT (TextFile.ClearLog).";

// The line is a date-and-time stamp, one blank and the text.
bool IsLogLine(const std::string& line, const std::string& text) {
    // The stamp must be at least one character long and the blank must be there: for "hello" (5
    // characters) the line needs at least 7 characters and must end in " hello".
    if (line.size() <= text.size() + 1 || !line.ends_with(" " + text)) return false;
    // Whatever is left once " hello" is cut off must parse as a date and time, so a bare "hello"
    // or a line with text before the stamp fails.
    return platform::StrToDateTime(line.substr(0, line.size() - text.size() - 1)).has_value();
}

// Splits on CR LF only. A last piece without CR LF gets "<no line end>" added, so "a\r\nb" gives
// {"a", "b<no line end>"} and fails any comparison that expects a properly ended file; empty input
// gives no lines.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(bytes.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// SessionLog is assigned from this and compared with nullptr, so tests build the owned list in one
// call.
std::unique_ptr<std::vector<std::string>> ListOf(std::vector<std::string> lines) {
    return std::make_unique<std::vector<std::string>>(std::move(lines));
}

// What the shared runtime's start-up does for the log: the settings open, the log handed its folder.
void StartSettingsAndLogFolder() {
    // The settings are located first, and only then is the log folder read and handed over, in the
    // same order as at start-up.
    LocateSettings();
    SetLogFolder(GetFolder("log"));
}

// A world started as above, a UTF-8 narrow set unless a test asks for another, and the start-up
// trace put back afterwards.
class TextfilTest : public ::testing::Test {
protected:
    void SetUp() override {
        // UTF-8 makes the file's bytes match the strings the tests write; FileIsInTheNarrowSet
        // switches to another set after this.
        platform::OverrideNarrowCodeset("UTF-8");
        StartSettingsAndLogFolder();
    }
    void TearDown() override {
        // nullopt goes back to the system's set, so the next test does not inherit an override.
        platform::OverrideNarrowCodeset(std::nullopt);
        // Tests assign StartupTrace, and StopSessionLog writes it, so it is put back for later
        // tests.
        StartupTrace = m_savedTrace;
    }

    TempWorld World;
    RecordingUi Ui;

private:
    // Initialised when the fixture is built, before SetUp, so it holds the trace as the test found
    // it.
    std::string m_savedTrace = StartupTrace;
};

TEST_F(TextfilTest, LogProcRecordsOnlyWhileLoggingIsOn) {
    const struct {
        bool On;
        bool ListExists;
        int Result;
        std::size_t Lines; // afterwards; the list stays absent when it was and logging is off
    } cases[] = {{false, true, -1, 1}, {false, false, -1, 0}, {true, true, 0, 2}, {true, false, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "on " << c.On << ", list " << c.ListExists);
        LogToFileFlag = c.On;
        SessionLog = c.ListExists ? ListOf({"earlier"}) : nullptr;

        EXPECT_EQ(LogProc("hello"), c.Result);

        // A missing list stays missing, so there is nothing to count.
        if (!c.On && !c.ListExists) {
            EXPECT_EQ(SessionLog, nullptr);
            continue;
        }
        ASSERT_NE(SessionLog, nullptr);
        EXPECT_EQ(SessionLog->size(), c.Lines);
        if (c.ListExists) {
            EXPECT_EQ(SessionLog->front(), "earlier");
        }
        if (c.On) {
            EXPECT_TRUE(IsLogLine(SessionLog->back(), "hello")) << SessionLog->back();
        }
    }
}

TEST_F(TextfilTest, LogFileIsNamedAfterTheProgramInTheLogFolder) {
    // The file name comes from the running program's name, inside the log folder under AppData.
    EXPECT_EQ(LogFileName(), World.AppData + "/Kveldor/log/test_runtime.log");
}

TEST_F(TextfilTest, ClearLogWritesOneLineAlsoWhileLoggingIsOff) {
    LogToFileFlag = false;
    SessionLog = ListOf({"a", "b"});
    TempWorld::WriteFile(LogFileName(), "old 1\r\nold 2\r\n");

    ClearLog();

    ASSERT_EQ(SessionLog->size(), 1u);
    const std::string line = SessionLog->front();
    EXPECT_TRUE(IsLogLine(line, ClearedText)) << line;
    EXPECT_EQ(TempWorld::ReadFile(LogFileName()), line + "\r\n");
    EXPECT_TRUE(Ui.Messages.empty());
    const auto entries =
        std::distance(fs::directory_iterator(World.AppData + "/Kveldor/log"), fs::directory_iterator{});
    // Only the log may be in its folder after ClearLog replaces it.
    EXPECT_EQ(entries, 1) << "a temporary file was left beside the log";

    // As at start-up: the cleared file is loaded, and the session's lines follow its one line.
    CreateSessionLog();
    LoadSessionLogFile();
    LogToFileFlag = true;
    LogProc("START: x");
    ASSERT_EQ(SessionLog->size(), 2u);
    EXPECT_EQ(SessionLog->front(), line);
}

TEST_F(TextfilTest, LoadingReplacesTheListWithTheFilesLines) {
    const struct {
        const char* File;
        std::vector<std::string> Lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TempWorld::WriteFile(LogFileName(), c.File);
        SessionLog = ListOf({"stale"});
        LoadSessionLogFile();
        // Both CR LF and bare LF end a line, a last line without an end still counts, an empty
        // inner line is kept, and an empty file gives an empty list; "stale" never survives a
        // file.
        EXPECT_EQ(*SessionLog, c.Lines) << testing::PrintToString(std::string(c.File));
    }

    fs::remove(LogFileName());
    SessionLog = ListOf({"kept"});
    LoadSessionLogFile();
    EXPECT_EQ(*SessionLog, std::vector<std::string>{"kept"}) << "without a file the list stays";
}

TEST_F(TextfilTest, StopSavesWithTheTraceLastOnlyWhileLoggingIsOn) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "logging on" : "logging off");
        // StopSessionLog forgets the log folder, so each pass needs a new world and a new start.
        const TempWorld world; // a run of its own
        StartSettingsAndLogFolder();
        const std::string path = LogFileName();
        TempWorld::WriteFile(path, "earlier session\r\n");
        CreateSessionLog();
        LoadSessionLogFile();
        LogToFileFlag = on;
        LogProc("during the run");
        StartupTrace = "LOGSTRING:  vt_basic_START: marks";

        StopSessionLog();

        EXPECT_EQ(SessionLog, nullptr);
        const std::vector<std::string> lines = SplitCrLf(TempWorld::ReadFile(path));
        if (!on) {
            // With logging off, stop writes neither the run's line nor the trace, and the file
            // keeps only what it had.
            EXPECT_EQ(lines, std::vector<std::string>{"earlier session"});
            continue;
        }
        ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "earlier session");
        EXPECT_TRUE(IsLogLine(lines[1], "during the run")) << lines[1];
        // The trace is saved as a stamped line and comes after everything logged during the run.
        EXPECT_TRUE(IsLogLine(lines[2], "LOGSTRING:  vt_basic_START: marks")) << lines[2];
    }
}

TEST_F(TextfilTest, StopSavesToThePathFixedAtStart) {
    const std::string atStart = LogFileName();
    const std::string moved = World.Root + "/moved";
    fs::create_directories(moved);
    // Moves the setting after the path was fixed; the save below must still go to the old path.
    SetFolder("log", moved);
    CreateSessionLog();
    LogToFileFlag = true;
    LogProc("line");

    StopSessionLog();

    EXPECT_TRUE(fs::exists(atStart));
    EXPECT_TRUE(fs::is_empty(moved));
    // Only handing the folder over again picks up the new setting.
    SetLogFolder(GetFolder("log"));
    EXPECT_EQ(LogFileName(), moved + "/test_runtime.log") << "the next run follows the setting";
}

// The log's file lives in the folder the start-up handed over: naming, clearing, loading and saving
// it never write the settings (a change made in memory stays unsaved), and without a folder the log
// is kept in memory only.
TEST_F(TextfilTest, TheLogTouchesOnlyItsOwnFile) {
    const std::string settingsBefore = TempWorld::ReadFile(SettingsFileName);
    ASSERT_FALSE(settingsBefore.empty());
    // Settings changed in memory must stay unsaved through every log call below.
    WriteSettingString("UnsavedChange", "1");
    const std::string path = LogFileName();
    ClearLog();
    LoadSessionLogFile();
    LogToFileFlag = true;
    LogProc("a line");
    StopSessionLog();
    EXPECT_EQ(TempWorld::ReadFile(SettingsFileName), settingsBefore);
    const std::string saved = TempWorld::ReadFile(path);
    EXPECT_NE(saved.find("a line"), std::string::npos);

    // Once the stop has forgotten the folder, the log has no file until it is handed one again.
    EXPECT_EQ(LogFileName(), "");
    // Without a folder, ClearLog still puts its line in the list, and stop writes nothing and
    // stays silent.
    CreateSessionLog();
    ClearLog();
    LoadSessionLogFile();
    ASSERT_EQ(SessionLog->size(), 1u);
    EXPECT_TRUE(IsLogLine(SessionLog->front(), ClearedText)) << SessionLog->front();
    testing::internal::CaptureStderr();
    StopSessionLog();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(TempWorld::ReadFile(path), saved);
    // Nothing may fall back to the working directory when there is no folder.
    EXPECT_TRUE(fs::is_empty(World.WorkDir));
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(TempWorld::ReadFile(SettingsFileName), settingsBefore);
}

TEST_F(TextfilTest, FileIsInTheNarrowSet) {
    platform::OverrideNarrowCodeset("ISO-8859-1");
    ClearLog();
    const std::string cleared = TempWorld::ReadFile(LogFileName());
    EXPECT_NE(cleared.find("LOGGFIL T\xD8MT"), std::string::npos);
    // The letter is one ISO-8859-1 byte in the file, not its two-byte UTF-8 form.
    EXPECT_EQ(cleared.find("\xC3\x98"), std::string::npos);

    LoadSessionLogFile();
    ASSERT_EQ(SessionLog->size(), 1u);
    // Loading converts back, so the line matches the UTF-8 ClearedText.
    EXPECT_TRUE(IsLogLine(SessionLog->front(), ClearedText)) << SessionLog->front();

    LogToFileFlag = true;
    LogProc("blåbær");
    const std::string path = LogFileName();
    StopSessionLog();
    // The literal is split because "\xE5b" would be read as one longer hex escape that swallows
    // the 'b'.
    EXPECT_NE(TempWorld::ReadFile(path).find("bl\xE5"
                                             "b\xE6r\r\n"),
              std::string::npos);
}

TEST_F(TextfilTest, TextFileReplacesTheTargetOnlyWhenClosed) {
    const std::string name = World.Root + "/t.txt";
    TempWorld::WriteFile(name, "old\r\n");
    // Unusual permissions, so the check after closing shows that the replacement keeps the
    // target's mode.
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    TTextFile file;
    ASSERT_EQ(CreateTextFile(file, name), 0);
    EXPECT_EQ(WriteTextLine(file, "one"), 0);
    EXPECT_EQ(WriteTextLine(file, "two"), 0);
    EXPECT_EQ(TempWorld::ReadFile(name), "old\r\n") << "a reader meanwhile sees the old file whole";
    EXPECT_EQ(CloseTextFile(file), 0);

    EXPECT_EQ(TempWorld::ReadFile(name), "one\r\ntwo\r\n");
    EXPECT_EQ(fs::status(name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // After closing, the file takes no more lines; 105 is the same result as for a file that never
    // opened.
    EXPECT_EQ(WriteTextLine(file, "three"), 105);
    EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(TextfilTest, FileThatCannotBeCreatedIsReportedInAFeilBox) {
    const std::string name = World.Root + "/missing/x.log";
    TTextFile file;
    // A missing folder makes creation fail with errno, and the path and number are shown in one
    // box captioned "FEIL".
    EXPECT_EQ(CreateTextFile(file, name), ENOENT);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0],
              "Feil under oppretting av ny fil: " + name + "  (" + std::to_string(ENOENT) + ")");
    EXPECT_EQ(Ui.Captions[0], "FEIL");
    EXPECT_EQ(WriteTextLine(file, "x"), 105);

    // A read-only file is not replaced; it stays as it was.
    const std::string readOnly = World.Root + "/read-only.txt";
    TempWorld::WriteFile(readOnly, "kept\r\n");
    fs::permissions(readOnly, fs::perms::owner_read);
    // The read-only target is reported with EACCES and left untouched.
    EXPECT_EQ(CreateTextFile(file, readOnly), EACCES);
    ASSERT_EQ(Ui.Messages.size(), 2u);
    EXPECT_EQ(Ui.Messages[1],
              "Feil under oppretting av ny fil: " + readOnly + "  (" + std::to_string(EACCES) + ")");
    EXPECT_EQ(WriteTextLine(file, "x"), 105);
    EXPECT_EQ(TempWorld::ReadFile(readOnly), "kept\r\n");

    // ClearLog tells the user the same way and lets the start-up go on.
    const std::string logName = LogFileName();
    fs::remove_all(fs::path(logName).parent_path());
    ClearLog();
    ASSERT_EQ(Ui.Messages.size(), 3u);
    EXPECT_EQ(Ui.Messages[2],
              "Feil under oppretting av ny fil: " + logName + "  (" + std::to_string(ENOENT) + ")");
    ASSERT_NE(SessionLog, nullptr);
    // The failed ClearLog still leaves its one line in the list, so start-up can go on.
    EXPECT_EQ(SessionLog->size(), 1u);
}

TEST_F(TextfilTest, FailedSaveAtStopIsOneLineOnStandardError) {
    const std::string path = LogFileName();
    CreateSessionLog();
    LogToFileFlag = true;
    fs::remove_all(fs::path(path).parent_path());

    testing::internal::CaptureStderr();
    StopSessionLog();
    const std::string error = testing::internal::GetCapturedStderr();

    // Exactly one line, naming the path; the list is dropped even though the save failed.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(SessionLog, nullptr);
}

} // namespace

namespace {

// Files written by a name that another program could have prepared: a link planted there is
// replaced by the new file, and what it pointed to (anywhere) stays exactly as it was.
TEST_F(TextfilTest, PlantedLinksAreReplacedNeverWrittenThrough) {
    const std::string victim = World.Root + "/victim";
    TempWorld::WriteFile(victim, "someone else's file");
    const auto plant = [&](const std::string& name) {
        fs::create_directories(fs::path(name).parent_path());
        // Removing a name that does not exist just returns false, and an earlier file under the
        // name would make create_symlink fail.
        fs::remove(name);
        fs::create_symlink(victim, name);
    };

    const std::string log = LogFileName();
    plant(log);
    CreateSessionLog();
    LogToFileFlag = true;
    LogProc("a line");
    StopSessionLog();

    const std::string text = World.Root + "/t.txt";
    plant(text);
    TTextFile file;
    ASSERT_EQ(CreateTextFile(file, text), 0);
    ASSERT_EQ(WriteTextLine(file, "text"), 0);
    ASSERT_EQ(CloseTextFile(file), 0);

    const std::string shortcut =
        World.Profile + "/Desktop/" + fs::path(platform::ExecutablePath()).filename().string() + ".URL";
    plant(shortcut);
    // The shortcut's name is the executable's file name plus ".URL" on the profile's desktop.
    CreateDesktopShortcut();

    for (const std::string& name : {log, text, shortcut}) {
        EXPECT_FALSE(fs::is_symlink(name)) << name;
        EXPECT_TRUE(fs::is_regular_file(name)) << name;
    }
    EXPECT_NE(TempWorld::ReadFile(log).find("a line"), std::string::npos);
    EXPECT_EQ(TempWorld::ReadFile(text), "text\r\n");
    EXPECT_NE(TempWorld::ReadFile(shortcut).find("[InternetShortcut]"), std::string::npos);
    // Each link was replaced by a new regular file holding the new text, and the file it pointed
    // to was never written.
    EXPECT_EQ(TempWorld::ReadFile(victim), "someone else's file");
}

} // namespace
