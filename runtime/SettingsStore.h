#pragma once
// The settings store of the suite's shared runtime: the INI file "kveldor.ini" with its typed
// accessors, the user's identity, and the first-run pieces (palette keys, defaults, desktop
// shortcut) it writes into a new file.
//
// Paths use '/'; every folder path the unit builds ends in '/'. Text is UTF-8 in memory; keys
// and values of the string accessors pass through the locale's narrow character set.
#include "platform/IniFile.h"
#include "runtime/Palette.h"

#include <cstdint>
#include <memory>
#include <string>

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

// The key under which text is kept exactly: keys compare without regard to case and can neither
// hold '=' nor start with ';', so every byte but a-z 0-9 . _ ~ - is written %XX
// ("ftp%2F64%2F%44unka.exe").
std::string ExactSettingsKey(const std::string& text);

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
