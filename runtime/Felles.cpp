#include "runtime/Felles.h"

#include "platform/Launcher.h"
#include "platform/UiServices.h"

std::string ShellArgument(const std::string& File) {
    if (!File.empty() && File.front() == '-') return "./" + File;
    return File;
}

void ShellOpen(const std::string& File, [[maybe_unused]] const std::string& Parameters,
               const std::string& Directory) {
    platform::Ui().SetCursor(platform::CursorShape::Busy);
    try {
        platform::LaunchDetached("xdg-open", {ShellArgument(File)}, Directory);
    } catch (...) {
        // Opening is silent by contract: a launch that fails in any way leaves no trace.
    }
    platform::Ui().SetCursor(platform::CursorShape::Default);
}
