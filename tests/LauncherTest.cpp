/*
 * Tests starting programs from the desktop: ShellOpen hands a file or address to the xdg-open
 * first on PATH, which FakeLauncher records as the working folder, a "|" and the arguments joined
 * by "|", awaited through Calls(n) and read whole through SettledCalls. LaunchDetached returns
 * whether the program was executed and can report its process id; the program is left outside this
 * process's children and session, with no descriptor carried over. OpenProcessHandle turns that id
 * into a descriptor that polls readable when the program ends, and the cursor is busy around each
 * ShellOpen.
 */
#include "platform/Launcher.h"
#include "runtime/Felles.h"

#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::CursorShape;
using platform::LaunchDetached;

// Notes, at each cursor change, how many launches had happened.
class LaunchAwareUi : public RecordingUi {
public:
    explicit LaunchAwareUi(FakeLauncher& launcher) : m_launcher(launcher) {}
    // Records the shape, then how many launches had settled, so a test can see that the launch
    // fell between the busy and the default cursor.
    void SetCursor(CursorShape shape) override {
        RecordingUi::SetCursor(shape);
        LaunchesSeen.push_back(m_launcher.SettledCalls().size());
    }
    std::vector<std::size_t> LaunchesSeen;

private:
    // Held by reference: the fixture declares Desktop before Ui, so the launcher is built first
    // and outlives it.
    FakeLauncher& m_launcher;
};

// A world of its own with the recording xdg-open first on PATH.
class LauncherTest : public ::testing::Test {
protected:
    TempWorld World;
    FakeLauncher Desktop{World.Root};
    LaunchAwareUi Ui{Desktop};
    // Recorded folders are resolved paths, so expectations use the canonical work folder rather
    // than the temp path as given.
    const std::string WorkDir = fs::canonical(World.WorkDir).string();
};

TEST_F(LauncherTest, ShellOpenHandsTheFileToTheDesktopInTheWorkingFolder) {
    const std::string other = World.Root + "/other";
    fs::create_directories(other);
    // Rows: names beginning with "-" get "./" so the opener cannot take them as options, a
    // Directory makes the launch run there, and Parameters are dropped.
    const struct {
        std::string File, Parameters, Directory, Call;
    } cases[] = {
        {"Ledv11.exe", "", "", WorkDir + "|Ledv11.exe"},
        {WorkDir + "/Ledv11.exe", "", "", WorkDir + "|" + WorkDir + "/Ledv11.exe"},
        {"https://www.example.no/oppdater.htm", "", "", WorkDir + "|https://www.example.no/oppdater.htm"},
        {"-rf", "", "", WorkDir + "|./-rf"},
        {"--help.exe", "", "", WorkDir + "|./--help.exe"},
        {"Ledv11.exe", "", other, fs::canonical(other).string() + "|Ledv11.exe"},
        {"Ledv11.exe", "-install", "", WorkDir + "|Ledv11.exe"}, // the desktop takes no parameters
    };
    std::size_t count = 0;
    for (const auto& c : cases) {
        ShellOpen(c.File, c.Parameters, c.Directory);
        // Waits until count calls are recorded, so each row's call is the last one.
        const auto calls = Desktop.Calls(++count);
        ASSERT_EQ(calls.size(), count) << c.File;
        EXPECT_EQ(calls.back(), c.Call);
    }
    EXPECT_EQ(Desktop.SettledCalls().size(), std::size(cases)) << "one launch per call";
    EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(LauncherTest, ANameIsOneUntouchedArgumentNeverReadByAShell) {
    // An existing ab.exe gives "a*.exe" a file to match if anything expanded it, so its arriving
    // unchanged shows no glob took place.
    TempWorld::WriteFile(World.WorkDir + "/ab.exe", "");
    const std::string names[] = {
        "My Program.exe",
        "it's a \"quoted\" name.exe",
        "$(touch pwned).exe",
        "`touch pwned`; touch pwned & echo $HOME",
        "a*.exe",
        "a\\b.exe",
    };
    std::size_t count = 0;
    for (const std::string& name : names) {
        ShellOpen(name, "", "");
        const auto calls = Desktop.Calls(++count);
        ASSERT_EQ(calls.size(), count) << name;
        EXPECT_EQ(calls.back(), WorkDir + "|" + name);
    }
    // No command in a name ran: the file the substitutions would create is absent.
    EXPECT_FALSE(fs::exists(World.WorkDir + "/pwned"));
}

TEST_F(LauncherTest, TheCursorIsBusyDuringTheLaunchAndDefaultAfterwards) {
    // Starting from Busy as well shows ShellOpen ends on Default rather than restoring the earlier
    // shape.
    for (const CursorShape before : {CursorShape::Default, CursorShape::Busy}) {
        Ui.SetCursor(before);
        Ui.CursorChanges.clear();
        Ui.LaunchesSeen.clear();
        const std::size_t launched = Desktop.SettledCalls().size();

        ShellOpen("Ledv11.exe", "", "");
        EXPECT_EQ(Ui.CursorChanges, (std::vector{CursorShape::Busy, CursorShape::Default}));
        EXPECT_EQ(Ui.LaunchesSeen, (std::vector{launched, launched + 1})) << "launched between the two";
        EXPECT_EQ(Ui.Cursor(), CursorShape::Default);
    }
}

TEST_F(LauncherTest, LaunchDetachedIsTrueOnlyWhenTheProgramWasExecuted) {
    // An empty argument survives as "||"; with no arguments only the folder is recorded; a missing
    // program, a missing folder or a file without execute permission gives false.
    const struct {
        const char* Case;
        std::string Program;
        std::vector<std::string> Arguments;
        std::string Directory;
        bool Executed;
        std::string Call;
    } cases[] = {
        {"arguments as a vector",
         "xdg-open",
         {"one", "", "two words"},
         "",
         true,
         WorkDir + "|one||two words"},
        {"no arguments", "xdg-open", {}, World.Root, true, fs::canonical(World.Root).string()},
        {"missing program", "hentra-no-such-program", {"a.exe"}, "", false, ""},
        {"missing folder", "xdg-open", {"a.exe"}, World.Root + "/missing", false, ""},
        {"not executable", World.Root + "/xdg-open-calls.txt", {"a.exe"}, "", false, ""},
    };
    // Detached starts may report in either order, so each is awaited before the next.
    std::vector<std::string> expected;
    // expected grows only for executed rows, so a failed launch must add no record; awaiting the
    // count keeps records in row order.
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchDetached(c.Program, c.Arguments, c.Directory), c.Executed) << c.Case;
        if (c.Executed) expected.push_back(c.Call);
        EXPECT_EQ(Desktop.Calls(expected.size()), expected) << c.Case;
    }
    EXPECT_EQ(Desktop.SettledCalls(), expected);
}

TEST_F(LauncherTest, LaunchDetachedTellsTheProcessIdOfTheProgramItStarted) {
    const struct {
        const char* Case;
        std::string Program;
        bool Executed;
    } cases[] = {
        {"executed", "sh", true},
        {"missing program", "hentra-no-such-program", false},
        {"not executable", World.Root + "/xdg-open-calls.txt", false},
    };
    std::size_t launched = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // exec keeps the shell's process id, so the recorded argument must equal what
        // LaunchDetached wrote to started.
        pid_t started = 0;
        // The started shell becomes the stand-in, which reports the shell's own id.
        EXPECT_EQ(LaunchDetached(c.Program, {"-c", R"(exec xdg-open "$$")"}, "", &started), c.Executed);
        if (!c.Executed) {
            // On failure the id is set to -1.
            EXPECT_EQ(started, -1);
            continue;
        }
        const auto calls = Desktop.Calls(++launched);
        ASSERT_EQ(calls.size(), launched);
        EXPECT_EQ(calls.back(), WorkDir + "|" + std::to_string(started));
    }
}

// The program is not our child: its end is seen through a process handle.
TEST_F(LauncherTest, AProcessHandleTellsWhenTheStartedProgramEnds) {
    pid_t started = -1;
    ASSERT_TRUE(LaunchDetached("sleep", {"60"}, "", &started));
    const platform::Descriptor handle = platform::OpenProcessHandle(started);
    ASSERT_TRUE(handle) << "no handle on " << started << ": " << std::strerror(errno);
    pollfd ended{handle.Get(), POLLIN, 0};
    // A zero timeout: 0 means not yet readable, the program still running.
    EXPECT_EQ(poll(&ended, 1, 0), 0) << "still running";
    ASSERT_EQ(kill(started, SIGTERM), 0);
    // Up to ten seconds for the handle to turn readable after SIGTERM.
    EXPECT_EQ(poll(&ended, 1, 10000), 1) << "ended";
    EXPECT_FALSE(platform::OpenProcessHandle(-1));
}

TEST_F(LauncherTest, TheProgramIsDetachedAndInheritsNoDescriptor) {
    // A descriptor without close-on-exec, as a locked ".part" file might be.
    const int open = ::open((World.Root + "/locked.part").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(open, 0);
    // A fixed number, so it can be looked for by name in the started shell's descriptor list.
    constexpr int Leaked = 150;
    ASSERT_EQ(dup2(open, Leaked), Leaked);
    close(open);

    // The shell reports fields 4 and 6 of its /proc stat line, its parent id and session id, then
    // its open descriptor numbers.
    const bool executed = LaunchDetached(
        "sh", {"-c", R"sh(xdg-open "$(cut -d' ' -f4,6 /proc/$$/stat)" "$(ls /proc/$$/fd | tr '\n' ' ')")sh"},
        "");
    // With no children at all waitpid gives -1 and ECHILD; errno is taken at once, before close
    // can change it.
    const int noChild = waitpid(-1, nullptr, WNOHANG);
    const int waitError = errno;
    close(Leaked);
    ASSERT_TRUE(executed);
    EXPECT_EQ(noChild, -1) << "a child of ours is left to reap";
    EXPECT_EQ(waitError, ECHILD);

    const auto calls = Desktop.Calls(1);
    ASSERT_EQ(calls.size(), 1u);
    const std::string parentAndSession = calls[0].substr(calls[0].find('|') + 1);
    const auto blank = parentAndSession.find(' ');
    EXPECT_NE(std::stol(parentAndSession.substr(0, blank)), getpid()) << "not our child";
    EXPECT_NE(std::stol(parentAndSession.substr(blank + 1)), getsid(0)) << "a session of its own";
    // A leading blank plus the blanks tr leaves after each number let " 150 " match only that
    // whole number.
    const std::string descriptors = " " + calls[0].substr(calls[0].rfind('|') + 1);
    EXPECT_EQ(descriptors.find(" " + std::to_string(Leaked) + " "), std::string::npos) << descriptors;
}

// Without a desktop opener on PATH the call fails quietly.
TEST(ShellOpenWithoutOpener, StaysSilent) {
    TempWorld world;
    fs::create_directories(world.Root + "/empty");
    // PATH holds only an empty folder, so no xdg-open can be found.
    world.SetEnv("PATH", world.Root + "/empty");
    RecordingUi ui;
    EXPECT_FALSE(LaunchDetached("xdg-open", {"Ledv11.exe"}, ""));

    ShellOpen("Ledv11.exe", "", "");
    EXPECT_TRUE(ui.Messages.empty());
    // The cursor still goes busy and back, and no message is shown.
    EXPECT_EQ(ui.CursorChanges, (std::vector{CursorShape::Busy, CursorShape::Default}));
}

} // namespace
