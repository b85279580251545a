/*
 * Starts and stops the shared runtime under a nesting count, so only the outermost pair does the
 * work. Start measures the desktop, reads the options, opens the settings, then builds the session
 * log step by step. Stop writes the last keys, saves, reopens the file for the temporary-file
 * cleanup and saves again.
 */
#include "runtime/SharedRuntime.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/UiServices.h"
#include "runtime/DataFolders.h"
#include "runtime/Palette.h"
#include "runtime/SettingsStore.h"
#include "runtime/TemporaryFiles.h"
#include "runtime/textfil.h"
#include "runtime/vt_basic.h"

#include <cstdlib>

TDesktopBounds DesktopBounds;

namespace {

// Balances nested start/stop calls: the bodies run on the first start and the last stop.
int RunCount = 0;

void ApplyOptions(const RuntimeOptions& options) {
    if (options.Debug || options.Install) {
        VerboseFlag = true;
        LogToFileFlag = true;
    }
    if (options.User) CommandLineUser = *options.User;
}

void WriteFirstLogLines() {
    LogProc("START: " + platform::ExecutablePath());
    LogProc("INIFIL: " + SettingsFileName);
    LogProc("BRUKER: " + CurrentUserName());
    if (VerboseFlag) LogProc(LoginText());
}

// The cleanup belongs to the suite's main program, wherever it is installed.
bool CleanupWanted() {
    return ReadSettingBool("DeleteTemporaryFiles") && platform::ExecutablePath().find("Ledv11") != std::string::npos;
}

} // namespace

// Bounds start at zero, so MinLeft and MinTop only record edges left of or above the origin. A
// monitor's full width is kept when its width less the distance of its left edge from zero beats
// the maximum: Left 0, Width 1920 gives 1920; then Left 1920, Width 2560 gives 640, which keeps
// 1920.
TDesktopBounds ScanMonitors(const std::vector<platform::Rect>& monitors) {
    TDesktopBounds bounds;
    for (const platform::Rect& m : monitors) {
        if (m.Left < bounds.MinLeft) bounds.MinLeft = m.Left;
        if (m.Top < bounds.MinTop) bounds.MinTop = m.Top;
        if (m.Width - std::abs(m.Left) > bounds.MaxWidth) bounds.MaxWidth = m.Width;
        if (m.Height - std::abs(m.Top) > bounds.MaxHeight) bounds.MaxHeight = m.Height;
    }
    return bounds;
}

RuntimeOptions ScanCommandLine(const std::vector<std::string>& arguments) {
    RuntimeOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--debug") options.Debug = true;
        if (argument == "-install") options.Install = true;
        // A later "--user" replaces an earlier one.
        if (argument == "--user") options.User = i + 1 < arguments.size() ? arguments[i + 1] : std::string();
    }
    return options;
}

void StartSharedRuntime() {
    // Only the first of nested starts runs the body.
    if (++RunCount != 1) return;
    StartupTrace += " vt_reg_Start: " + NowText();
    DesktopBounds = ScanMonitors(platform::Ui().Monitors());
    const RuntimeOptions options = ScanCommandLine(platform::CommandLine());
    // The options go in before the settings are opened, whose stamp may take the user name, and
    // that name is fixed at its first call.
    ApplyOptions(options);
    LocateSettings();
    StartupTrace += " vt_reg_Stop: " + NowText();
    SetStandardPalette();

    CreateSessionLog();
    // From here the setting decides file logging, whatever ApplyOptions set.
    LogToFileFlag = ReadSettingBool("LogToFile");
    // Finding the folder may save the settings, which may log: the list and the flag come first.
    SetLogFolder(GetFolder("log"));
    if (ReadSettingBool("ClearLogFileOnStartup")) ClearLog();
    LoadSessionLogFile();
    if (!VerboseFlag) VerboseFlag = ReadSettingBool("VerboseLogging");
    WriteFirstLogLines();
    // The tree records into the store and logs each folder, so it waits for both.
    if (options.Install) CreateFolderTree();
}

void StopSharedRuntime() {
    // A stop with no start does nothing, so the count never goes below zero.
    if (RunCount == 0 || --RunCount != 0) return;
    WriteSettingBool("TemperaryAutoLogon", false);
    WriteSettingString("LogonIniFile", LogonIniName);
    SaveSettings();
    CloseSettings();

    // After LocateSettings this is a full path.
    OpenSettings(SettingsFileName);
    if (CleanupWanted()) CleanTemporaryFiles(ReadSettingBool("DeleteSystemTemporaryFiles"));
    // A read-only file is left alone rather than tried and logged as a failure.
    if (!platform::IsReadOnly(SettingsFileName)) SaveSettings();
    CloseSettings();
}

void ResetSharedRuntimeCounter() { RunCount = 0; }
