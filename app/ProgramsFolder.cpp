/*
 * Decides where the updater's programs live for this run. PlanProgramsFolder turns the
 * executable's folder, whether the installed menu entry exists, and the run's use into a plan,
 * using only its arguments. SettleProgramsFolder then carries the plan out: it enters a folder,
 * records the status folder with platform::SetProgramsFolder, and logs the reason. Because the
 * plan touches nothing, each case can be traced without the disk.
 */
#include "app/ProgramsFolder.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "runtime/DataFolders.h"
#include "runtime/textfil.h"

namespace {

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

} // namespace

std::string InstalledMenuEntry(const std::string& executableFolder) {
    return executableFolder + "../share/applications/no.kveldor.hentraen.desktop";
}

ProgramsFolderPlan PlanProgramsFolder(const std::string& executableFolder, bool installed, ProgramsFolderUse use) {
    // A copy beside its programs reads statuses from its own folder. Only a run without window
    // enters that folder, so its downloads land there too; for example "/opt/suite/" with
    // WithoutWindow gives {"/opt/suite/", false, true}.
    if (!installed) return {executableFolder, false, use == ProgramsFolderUse::WithoutWindow};
    // An installed copy reads the working folder (empty StatusFolder). It enters the user's
    // programs folder first unless another program started it for a start-up download.
    return {"", use != ProgramsFolderUse::StartupDownload, false};
}

bool SettleProgramsFolder(ProgramsFolderUse use) {
    const std::string executableFolder = platform::ExecutableFolder();
    const ProgramsFolderPlan plan =
        PlanProgramsFolder(executableFolder, platform::FileExists(InstalledMenuEntry(executableFolder)), use);
    std::string why;
    bool entered = true;
    if (plan.EnterStatusFolder) {
        entered = platform::SetCurrentDirectory(plan.StatusFolder);
        why = entered ? "beside the program, where downloads go too" : "beside the program, which cannot be entered";
    } else if (!plan.StatusFolder.empty()) {
        why = "beside the program; downloads go to the working folder " + platform::CurrentDirectory();
    } else if (plan.EnterUserFolder) {
        // Absolute before it is entered: a record may name it relative to where we started.
        const std::string folder = platform::ExpandFileName(GetFolder("programs"));
        entered = platform::SetCurrentDirectory(folder);
        why = entered ? "the user's programs folder"
                      : "the working folder: the user's programs folder " + folder + " cannot be entered";
    } else {
        why = "the working folder, started with a file name";
    }
    // After any entering, the current directory is the folder in use. WithSeparator adds '/' only
    // when it is missing, so "/home/u" becomes "/home/u/" and "/" stays "/".
    const std::string folder =
        plan.StatusFolder.empty() ? WithSeparator(platform::CurrentDirectory()) : plan.StatusFolder;
    platform::SetProgramsFolder(folder);
    LogProc("Programs folder: " + folder + " (" + why + ")");
    // Only a run without window that could not enter its folder gives false. A window run goes on
    // in whatever folder is current.
    return entered || use != ProgramsFolderUse::WithoutWindow;
}
