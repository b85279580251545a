#pragma once
// Where the updater keeps the programs it lists: the folder its status column reads, its
// downloads are written to and its programs are started from.
//
// A copy that stands beside its programs (a folder of the suite's programs with hentraEn among
// them) reads the statuses beside itself and downloads into the working folder. An installed
// copy (bin/ of a prefix such as /usr or ~/.local, its menu entry in the prefix's
// share/applications/) stands beside no program: it uses the working folder when another
// program starts it with a file name, else the user's programs folder, the data folder
// "programs" (APPDATA/Kveldor/programs/ unless recorded elsewhere), which it then makes its
// working folder. So rows, downloads and starts always describe one folder.
#include <string>

// The menu entry an installed copy finds beside its prefix's bin/: the sign of an installed copy.
std::string InstalledMenuEntry(const std::string& executableFolder);

// How this run uses the folder: the window alone, the window for a start-up download that
// another program asked for (NAME on the command line), or a run without window (--status,
// --update), which downloads where it reads.
enum class ProgramsFolderUse { Window, StartupDownload, WithoutWindow };

struct ProgramsFolderPlan {
    // The folder the status column reads, with a trailing '/'; empty for the working folder.
    std::string StatusFolder;
    // Make the user's programs folder the working folder first.
    bool EnterUserFolder = false;
    // Make StatusFolder the working folder, so downloads land where the statuses were read.
    bool EnterStatusFolder = false;
};

// executableFolder with its trailing '/'; installed: its menu entry (InstalledMenuEntry) exists.
ProgramsFolderPlan PlanProgramsFolder(const std::string& executableFolder, bool installed, ProgramsFolderUse use);

// Decides for this run, once the shared runtime has located the settings (a kveldor.ini in the
// working folder the program was started in is found there and stays the one in use): enters
// the folder the plan says, records the folder the status column reads
// (platform::ProgramsFolder) and logs it. False (after logging why) when a run without window
// cannot enter its folder: it must not download anywhere else.
bool SettleProgramsFolder(ProgramsFolderUse use);
