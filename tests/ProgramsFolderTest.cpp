// Where the updater keeps its programs: beside itself when it stands among them, else (installed
// under a prefix) the user's programs folder, or the working folder of a program that started it
// with a file name.
#include "app/ProgramsFolder.h"

#include <gtest/gtest.h>

TEST(ProgramsFolderPlan, InstalledCopiesUseOneFolderForRowsDownloadsAndStarts) {
    const struct {
        const char* name;
        const char* executableFolder;
        bool installed;
        bool nameGiven;
        ProgramsFolderPlan plan;
    } cases[] = {
        // Beside its programs, as the suite has always run: rows read beside the program
        // (downloads go to the working folder), with or without a file name.
        {"beside its programs", "/srv/kveldor/", false, false, {"/srv/kveldor/", false}},
        {"beside its programs, with NAME", "/srv/kveldor/", false, true, {"/srv/kveldor/", false}},
        // Installed: never beside itself, where no program is.
        {"installed, from the menu", "/usr/bin/", true, false, {"", true}},
        {"installed, NAME from another program", "/usr/bin/", true, true, {"", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramsFolderPlan plan = PlanProgramsFolder(c.executableFolder, c.installed, c.nameGiven);
        EXPECT_EQ(plan.StatusFolder, c.plan.StatusFolder);
        EXPECT_EQ(plan.EnterUserFolder, c.plan.EnterUserFolder);
    }
}
