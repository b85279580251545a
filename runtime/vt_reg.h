#pragma once
// The settings unit of the suite's shared runtime: the INI settings store "kveldor.ini" with its
// typed accessors, the user's identity, the input history, the per-user data folders, the
// temporary-file cleanup, and the start-up and shut-down that drive them.
//
// Paths use '/'; every folder path the unit builds ends in '/'. Text is UTF-8 in memory; keys
// and values of the string accessors pass through the locale's narrow character set.
#include "platform/IniFile.h"
#include "platform/UiServices.h"
#include "runtime/Palette.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// ---- Settings store (SettingsStore.cpp) -------------------------------------------------------

extern std::string SettingsFileName;  // "kveldor.ini" until located, then a full path
extern std::string SettingsFolder;    // folder of the settings file, ending in '/'
extern std::unique_ptr<platform::IniFile> SettingsFile; // the open file; null when closed
extern std::string SettingsSection;   // the section every accessor uses
extern bool FirstRun;                 // the settings folder or the opened file was new
extern std::string CommandLineUser;   // the text after "--user"
extern std::string LogonIniName;      // "localhost.ini"

// Finds "kveldor.ini" (working folder first, else APPDATA/Kveldor/etc/), creating the folder on
// a first run, opens it, follows "UseLogonIniFile", and records the folder as data folder "etc".
void LocateSettings();
// Loads the file at a full path and stamps it; on the first opening of a first run also writes
// the palette, the defaults and the desktop shortcut. The caller has closed any open file.
void OpenSettings(const std::string& fileName);
// Saves, closes, and opens the bare file name in SettingsFolder instead.
void ReopenSettings(const std::string& fileName);
// Saves this program's changes since the file was opened (or last saved) into the file as it is
// on disk now, under a lock, and replaces it atomically; the settings in memory then include what
// other programs saved. A file that cannot be written, or could not be read when it was opened, is
// not replaced: the settings stay in memory, the failure is logged, and the result is false.
bool SaveSettings();
// Closes the open file without saving.
void CloseSettings();

void SelectSettingsSection(const std::string& section);
void ResetSettingsSection();

// Selects a section for one scope and puts the caller's section back on every way out.
class SettingsSectionScope {
public:
    explicit SettingsSectionScope(const std::string& section) : m_previous(SettingsSection) {
        SelectSettingsSection(section);
    }
    ~SettingsSectionScope() { SelectSettingsSection(m_previous); }
    SettingsSectionScope(const SettingsSectionScope&) = delete;
    SettingsSectionScope& operator=(const SettingsSectionScope&) = delete;

private:
    std::string m_previous;
};

// Accessors on SettingsFile in SettingsSection. Reads never fail (empty text, false, 0); with
// no open file reads give those and writes do nothing.
std::string ReadSettingString(const std::string& key);
void WriteSettingString(const std::string& key, const std::string& value);
bool ReadSettingBool(const std::string& key);
void WriteSettingBool(const std::string& key, bool value);
std::int32_t ReadSettingInteger(const std::string& key);
void WriteSettingInteger(const std::string& key, std::int32_t value);

// The user's name for stamps and the log: "--user", else the logon name, else "anonymous";
// fixed by the first call.
std::string CurrentUserName();
// The logon name from the environment.
std::string LogonUserName();
// "LOGIN: " + logon name + "  node: " + computer name + "." + domain.
std::string LoginText();

void WriteDesktopColors();
// Writes "<program file>.URL" on the desktop; failures are ignored.
void CreateDesktopShortcut();
// USERPROFILE/Desktop/ when it exists, else USERPROFILE/Skrivebord/.
std::string DesktopFolder();

// Records a data folder's path (with '/' added) under name + "_folder" in "FOLDERS"; no save.
void SetFolder(const std::string& name, const std::string& path);

// Forgets the cached user name and the once-per-run marks, for a new run in the same process.
void ResetSettingsState();

// ---- Input history (InputHistory.cpp) ---------------------------------------------------------

constexpr int MaxHistoryIndex = 20;
// Empties list, then adds the non-empty values of name + 0 ... name + 20.
void LoadHistory(const std::string& name, std::vector<std::string>& list);
// Puts text at the head of the history unless it is empty or already present.
void AddHistory(const std::string& name, const std::string& text);

// ---- Data folders (DataFolders.cpp) -----------------------------------------------------------

// APPDATA + "/Kveldor/".
std::string DataRoot();
// The folder's full path ending in '/': the recorded one when it exists, else the default,
// created and recorded. Saves the settings file.
std::string GetFolder(const std::string& name);
// Creates one folder; logs one line; returns 0 or the operating system's error code.
int mkdirsafe(const std::string& path);
// One step of the install tree: mkdirsafe of root + name, then SetFolder.
void CreateDataFolder(const std::string& name);
// Records "doc" and builds and records the 24 folders of the install tree.
void CreateFolderTree();

// ---- Temporary-file cleanup (TemporaryFiles.cpp) ----------------------------------------------

void CleanTemporaryFiles(bool IncludeSystem);
void CleanFolderChecked(const std::string& path);
void CleanFolder(const std::string& root, const std::string& path);
bool IsPictureFile(const std::string& name);
std::string UpperExtension(const std::string& name);
// The printer spool folder; empty on this platform.
std::string SpoolFolder();

// ---- Start-up and shut-down (SharedRuntime.cpp) -----------------------------------------------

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

// Runs its body once per run: bounds, options, settings, log, first log lines.
void StartSharedRuntime();
// Balances the first start: last keys, save, reopen, cleanup, final save.
void StopSharedRuntime();
// Forgets how often the two ran, for a new run in the same process.
void ResetSharedRuntimeCounter();
