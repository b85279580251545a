// Where the program was started from, as the notice's Open later starts it again: read from argv[0]
// once, as the shell or the service manager gave it, never from the running file later.
#include "platform/StartedProgram.h"
#include "platform/Environment.h"

#include "tests/fixtures/TempWorld.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace fs = std::filesystem;

namespace {

using platform::RecordStartedProgram;
using platform::StartedProgram;
using platform::WhyNotAProgram;

// Builds the folders and scripts every row reads. A file whose permissions leave out execute,
// placed earlier on PATH than an executable file of the same name, makes the name lookup prove it
// skips what cannot run.
class StartedProgramTest : public testing::Test {
protected:
    void SetUp() override {
        for (const char* folder : {"/bin-a", "/bin-b", "/work/rel", "/elsewhere"})
            fs::create_directories(World.Root + folder);
        // Not executable. With PATH "bin-a:bin-b" the lookup of "plain" must pass over this file
        // and end at bin-b's copy.
        Program(World.Root + "/bin-a/plain", false);
        Program(World.Root + "/bin-b/plain", true);
        Program(World.Root + "/bin-b/hentraEn", true);
        Program(World.Root + "/work/rel/tool", true);
        // Only in the working folder, so an empty PATH entry can find it only by meaning the
        // working folder.
        Program(World.WorkDir + "/here", true);
    }

    // Writes a shell script and replaces its permissions: all owner bits when executable,
    // otherwise only owner read and write.
    static void Program(const std::string& path, bool executable) {
        TempWorld::WriteFile(path, "#!/bin/sh\n");
        fs::permissions(path,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }

    TempWorld World;
    // Expected relative results are built on the canonical working folder, yet keep argv[0]'s own
    // "..", so a working folder reached through a symlink still compares equal.
    const std::string Work = fs::canonical(World.WorkDir).string();
};

TEST_F(StartedProgramTest, TheStartPathComesFromArgvZeroAsTheShellResolvedIt) {
    const std::string root = fs::canonical(World.Root).string();
    // Every row that finds no program by argv[0] must fall back to this path.
    const std::string running = platform::ExecutablePath();
    const struct {
        const char* Case;
        const char* Argv0;
        // An empty string and nullopt differ here: the first sets PATH empty, the second removes
        // it.
        std::optional<std::string> Path; // PATH for the row; none: unset
        std::string Expected;
    } cases[] = {
        {"an absolute path, as a service's ExecStart gives it", "/opt/kveldor/bin/hentraEn", "",
         "/opt/kveldor/bin/hentraEn"},
        {"a relative path, against the working folder at start", "rel/../rel/tool", "",
         Work + "/rel/../rel/tool"},
        {"a name: the first executable file of that name on PATH", "plain",
         root + "/bin-a:" + root + "/bin-b", root + "/bin-b/plain"},
        {"a name found through a relative PATH entry", "tool", "rel", Work + "/rel/tool"},
        {"a name found through an empty PATH entry", "here", root + "/bin-a::" + root + "/bin-b",
         Work + "/here"},
        {"a name on no PATH entry: the running file", "hentraEn", root + "/bin-a", running},
        {"a name without PATH, not in the system's folders: the running file", "hentraEn-nowhere",
         std::nullopt, running},
        {"an empty argv[0]: the running file", "", "", running},
        {"no argv[0]: the running file", nullptr, "", running},
    };
    // Each row sets PATH and the working folder, records, then moves both elsewhere before
    // reading, so only a value fixed at record time can pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        World.SetEnv("PATH", c.Path);
        fs::current_path(World.WorkDir);
        // Resolution happens here, against the PATH and working folder of this moment.
        RecordStartedProgram(c.Argv0);
        // Read once: neither another working folder nor another PATH changes it afterwards.
        fs::current_path(World.Root + "/elsewhere");
        // The "elsewhere" folder holds no program, so a lookup made again at read time would give
        // a different answer.
        World.SetEnv("PATH", root + "/elsewhere");
        EXPECT_EQ(StartedProgram(), c.Expected);
    }
}

// A symlink to an executable file counts as a program, so the link is followed. A dangling link is
// reported as missing, the same as a file that does not exist.
TEST_F(StartedProgramTest, OnlyAnExecutableRegularFileIsAProgram) {
    fs::create_symlink(World.Root + "/bin-b/hentraEn", World.Root + "/link");
    fs::create_symlink(World.Root + "/gone", World.Root + "/dangling");
    const struct {
        std::string Path;
        std::string Why;
    } cases[] = {
        {World.Root + "/bin-b/hentraEn", ""},
        {World.Root + "/link", ""},
        {World.Root + "/gone", "it is not there"},
        {World.Root + "/dangling", "it is not there"},
        {World.Root + "/bin-b", "it is not a regular file"},
        {World.Root + "/bin-a/plain", "it is not executable"},
    };
    // An empty reason means the path is a program.
    for (const auto& c : cases)
        EXPECT_EQ(WhyNotAProgram(c.Path), c.Why) << c.Path;
}

} // namespace
