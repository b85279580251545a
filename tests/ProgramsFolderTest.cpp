// Where the updater keeps its programs: beside itself when it stands among them, else (installed
// under a prefix) the user's programs folder, or the working folder of a program that started it
// with a file name.
#include "app/ProgramsFolder.h"

#include <gtest/gtest.h>

TEST(ProgramsFolderPlan, InstalledCopiesUseOneFolderForRowsDownloadsAndStarts) {
    using enum ProgramsFolderUse;
    const struct {
        const char* name;
        const char* executableFolder;
        bool installed;
        ProgramsFolderUse use;
        ProgramsFolderPlan plan;
    } cases[] = {
        // Beside its programs, as the suite has always run: rows read beside the program
        // (downloads go to the working folder), with or without a file name.
        {"beside its programs", "/srv/kveldor/", false, Window, {"/srv/kveldor/", false, false}},
        {"beside its programs, with NAME", "/srv/kveldor/", false, StartupDownload, {"/srv/kveldor/", false, false}},
        // Without a window it downloads where it read the statuses, wherever it was started.
        {"beside its programs, without window", "/srv/kveldor/", false, WithoutWindow, {"/srv/kveldor/", false, true}},
        // Installed: never beside itself, where no program is.
        {"installed, from the menu", "/usr/bin/", true, Window, {"", true, false}},
        {"installed, NAME from another program", "/usr/bin/", true, StartupDownload, {"", false, false}},
        {"installed, without window", "/usr/bin/", true, WithoutWindow, {"", true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramsFolderPlan plan = PlanProgramsFolder(c.executableFolder, c.installed, c.use);
        EXPECT_EQ(plan.StatusFolder, c.plan.StatusFolder);
        EXPECT_EQ(plan.EnterUserFolder, c.plan.EnterUserFolder);
        EXPECT_EQ(plan.EnterStatusFolder, c.plan.EnterStatusFolder);
    }
}
