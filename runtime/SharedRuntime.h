#pragma once
// Start-up and shut-down of the suite's shared runtime: the monitor bounds, the command-line
// options, the settings, the session log and its first lines at start; the last keys, the saves
// and the cleanup at exit.
#include "platform/UiServices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TDesktopBounds {
    std::int32_t MaxWidth = 0;
    std::int32_t MaxHeight = 0;
    std::int32_t MinLeft = 0;
    std::int32_t MinTop = 0;
    bool operator==(const TDesktopBounds&) const = default;
};
extern TDesktopBounds DesktopBounds;

// The monitor scan over full monitor rectangles, in the platform's order.
TDesktopBounds ScanMonitors(const std::vector<platform::Rect>& monitors);

// What "--debug", "-install" and "--user NAME" among the arguments after the program path ask
// for. Options match exactly and anywhere; the value after "--user" is examined as an option too.
struct RuntimeOptions {
    bool Debug = false;
    bool Install = false;
    std::optional<std::string> User; // empty text when "--user" is the last argument
};
RuntimeOptions ScanCommandLine(const std::vector<std::string>& arguments);

// Runs its body once per run: bounds, options, settings, the log (handed the data folder "log"),
// first log lines.
void StartSharedRuntime();
// Balances the first start: last keys, save, reopen, cleanup, final save.
void StopSharedRuntime();
// Forgets how often the two ran, for a new run in the same process.
void ResetSharedRuntimeCounter();
