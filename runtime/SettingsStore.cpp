/*
 * Keeps one settings file open at a time in SettingsFile, read and written through accessors that
 * all act on the section named in SettingsSection. LocateSettings picks the folder and file and
 * calls OpenSettings, which loads the file, stamps it under INI_SELF, corrects the stored window
 * frame and, once per run, fills the first-run defaults. ReopenSettings saves, closes and opens
 * another file in the same folder. SaveSettings writes back to the path that was opened and
 * refuses when that file could not be read. Integers are stored as decimal and read as decimal or
 * 0x-prefixed hex; booleans are stored as "1" or "0".
 */
#include "runtime/SettingsStore.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/UiServices.h"
#include "runtime/Palette.h"
#include "runtime/textfil.h"
#include "runtime/vt_basic.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <optional>
#include <string_view>

// Full path of the open file once LocateSettings or ReopenSettings has run; until then it is a
// bare name.
std::string SettingsFileName = "kveldor.ini";
// Ends in '/' after LocateSettings, since FolderPart keeps the separator; ReopenSettings joins
// names straight onto it.
std::string SettingsFolder;
// Empty before the first OpenSettings and after CloseSettings; every accessor then reads "" or 0
// and drops writes.
std::unique_ptr<platform::IniFile> SettingsFile;
// The section every accessor reads and writes; SelectSettingsSection and ResetSettingsSection move
// it.
std::string SettingsSection = "STANDARD";
// Set when the settings folder or file is missing; nothing here clears it, so it lasts the whole
// run.
bool FirstRun = false;
// When non-empty, it takes precedence over the logon name in CurrentUserName.
std::string CommandLineUser;
std::string LogonIniName = "localhost.ini";

namespace {

constexpr const char* StandardSection = "STANDARD";
// Section that holds the CREATED_ and MODIFIED_ stamps.
constexpr const char* StampSection = "INI_SELF";
constexpr const char* FolderSection = "FOLDERS";
constexpr const char* SettingsName = "kveldor.ini";
constexpr const char* DefaultLogonIniFile = "KVELDOR.INI";
// The smallest stored frame FrameFits accepts; these two values also bound how far right and down
// the frame may start.
constexpr int MinFrameWidth = 800;
constexpr int MinFrameHeight = 600;

// Filled by the first CurrentUserName call and kept until ResetSettingsState, so a CommandLineUser
// set after that call is not seen.
std::string UserNameCache;
// The first opening of a first run fills the file. Every later opening of the run (the
// shut-down reopens the file) finds FirstRun still set, and filling again would put the
// defaults, colours and shortcut back over what the user, the run or another program of the
// suite saved in the meantime.
bool FirstRunFilled = false;
// Where SettingsFile came from, so a save goes back to the file that was read.
std::string OpenedPath;
// Set when the file at OpenedPath exists but could not be read: the object in memory is a
// stand-in, and saving it would replace the user's settings with defaults.
bool SaveRefused = false;

// LogProc may be unset; messages are then dropped.
void Log(const std::string& text) {
    if (LogProc != nullptr) LogProc(text);
}

// Keeps the trailing '/': "/home/u/kveldor.ini" gives "/home/u/". Without any '/', npos plus one
// wraps to 0 and the result is empty.
std::string FolderPart(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

// The counterpart of FolderPart: "/home/u/app" gives "app", and a path without '/' is returned
// whole.
std::string FileNamePart(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// ---- Value forms ------------------------------------------------------------------------------

std::optional<std::string> ReadRaw(const std::string& key) {
    // With no file open there is nothing to read; callers turn nullopt into "" or 0.
    if (!SettingsFile) return std::nullopt;
    // The key is narrowed the same way in WriteRaw, so a lookup matches the key a write created.
    return SettingsFile->Read(SettingsSection, platform::ThroughNarrow(key));
}

void WriteRaw(const std::string& key, const std::string& value) {
    // Writes are dropped without notice while no file is open.
    if (SettingsFile) SettingsFile->Write(SettingsSection, platform::ThroughNarrow(key), value);
}

// Only "0x" or "0X" at the very start marks hex; a sign in front makes the text decimal, and it
// then fails to parse.
bool IsHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

// Hexadecimal is read as the 32-bit pattern (0xFFFFFFFF is -1), as colours are stored.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
    // Both branches require from_chars to consume the whole text: "12abc" stops at 'a' and gives
    // nullopt, and so does "" because there are no digits.
    const char* end = text.data() + text.size();
    if (IsHexPrefix(text)) {
        std::uint32_t pattern = 0;
        // Parsed unsigned so that values above 0x7FFFFFFF fit: "0x80000000" gives 2147483648,
        // whose pattern is -2147483648. More than eight significant hex digits overflow and give
        // nullopt.
        const auto [rest, error] = std::from_chars(text.data() + 2, end, pattern, 16);
        if (error != std::errc() || rest != end) return std::nullopt;
        return static_cast<std::int32_t>(pattern);
    }
    std::int32_t value = 0;
    // Decimal accepts a leading '-' but not '+'; a value outside the int32 range gives nullopt.
    const auto [rest, error] = std::from_chars(text.data(), end, value, 10);
    if (error != std::errc() || rest != end) return std::nullopt;
    return value;
}

// ---- Stamps, frame and first-run defaults -----------------------------------------------------

struct StampSource {
    // Path is the file being opened and Login is LoginText(); both are taken before the file is
    // loaded.
    std::string Path;
    std::string Login;
};

// One stamp key: Suffix follows the "CREATED_" or "MODIFIED_" prefix, and Value produces the
// stamp's text from the source.
struct Stamp {
    const char* Suffix;
    std::string (*Value)(const StampSource&);
};

// Seven stamps, written in this order. TIME, PROGRAM and USER are computed at each write, NAME and
// LOGIN come from the source, and the other two are fixed texts.
constexpr Stamp Stamps[] = {
    {"TIME", [](const StampSource&) { return NowText(); }},
    {"NAME", [](const StampSource& source) { return source.Path; }},
    {"PROGRAM", [](const StampSource&) { return platform::ExecutablePath(); }},
    {"USER", [](const StampSource&) { return CurrentUserName(); }},
    {"INIVERSION", [](const StampSource&) { return std::string("11.46/64"); }},
    {"BUILD", [](const StampSource&) { return std::string("3069"); }},
    {"LOGIN", [](const StampSource& source) { return source.Login; }},
};

// Goes through WriteSettingString, so the stamps land in whatever section is current; OpenSettings
// selects INI_SELF first.
void WriteStamps(const std::string& prefix, const StampSource& source) {
    for (const Stamp& stamp : Stamps)
        WriteSettingString(prefix + stamp.Suffix, stamp.Value(source));
}

// The rectangle spanning all monitors; empty when there are none.
platform::Rect VirtualScreen(const std::vector<platform::Rect>& monitors) {
    if (monitors.empty()) return {};
    // Seeding the bounds from the first monitor rather than from zero keeps a layout whose
    // monitors all lie at negative coordinates correct.
    int left = monitors.front().Left, top = monitors.front().Top;
    int right = left + monitors.front().Width, bottom = top + monitors.front().Height;
    for (const platform::Rect& monitor : monitors) {
        left = std::min(left, monitor.Left);
        top = std::min(top, monitor.Top);
        right = std::max(right, monitor.Left + monitor.Width);
        bottom = std::max(bottom, monitor.Top + monitor.Height);
    }
    // Two monitors {0,0,1920,1080} and {1920,0,1280,1024} give {0,0,3200,1080}.
    return {left, top, right - left, bottom - top};
}

// The far bounds use the screen's height and width, not its bottom and right edges.
bool FrameFits(const platform::Rect& screen) {
    // Missing keys read as 0, so a file with no stored frame fails the size checks and gets the
    // work-area frame.
    const int top = ReadSettingInteger("WinFrameTop");
    const int left = ReadSettingInteger("WinFrameLeft");
    // For a screen {0,0,3200,1080}, top may run from 0 to 480 and left from 0 to 2400, with at
    // least 800 by 600 stored.
    return ReadSettingInteger("WinFrameHeight") >= MinFrameHeight &&
           ReadSettingInteger("WinFrameWidth") >= MinFrameWidth && top >= screen.Top && left >= screen.Left &&
           top <= screen.Height - MinFrameHeight && left <= screen.Width - MinFrameWidth;
}

// Without a screen nothing is known of where the frame fits: the place the user's windows keep is
// left as it is.
void CheckWindowFrame() {
    if (!platform::Ui().HasScreen()) return;
    if (FrameFits(VirtualScreen(platform::Ui().Monitors()))) return;
    // The reset frame starts at 0,0 with the primary work area's size, not at the work area's own
    // origin.
    const platform::Rect workArea = platform::Ui().PrimaryWorkArea();
    WriteSettingInteger("WinFrameLeft", 0);
    WriteSettingInteger("WinFrameHeight", workArea.Height);
    WriteSettingInteger("WinFrameTop", 0);
    WriteSettingInteger("WinFrameWidth", workArea.Width);
}

// How WriteDefault turns one row of FirstRunDefaults into a stored value.
enum class DefaultKind { Bool, Integer, Text, Clock };

struct DefaultSetting {
    const char* Key;
    DefaultKind Kind;
    int Number;       // Bool and Integer
    const char* Text; // Text, or the hour of a Clock ("08" becomes "08:00")
};

// Written once per run by FillFirstRun, over any values already in the file.
constexpr DefaultSetting FirstRunDefaults[] = {
    {"SQL_SlowLine", DefaultKind::Bool, 1, ""},
    {"LoadDBGridValues", DefaultKind::Bool, 1, ""},
    {"DB_Version", DefaultKind::Bool, 1, ""},
    {"UseCloseMenu", DefaultKind::Bool, 1, ""},
    {"AutoDocumentInsertData", DefaultKind::Bool, 1, ""},
    {"AutoDocumentCreateTumb", DefaultKind::Bool, 1, ""},
    {"AutoDocumentConfirmOverwrite", DefaultKind::Bool, 1, ""},
    {"AutoDocument_PrivateEmail", DefaultKind::Bool, 1, ""},
    {"AutoDocument_UseDatePrefix", DefaultKind::Bool, 1, ""},
    {"AutoDocument_UsePicturePrefix", DefaultKind::Bool, 1, ""},
    {"Skriver_ToppMarg", DefaultKind::Integer, 10, ""},
    {"Skriver_BunnMarg", DefaultKind::Integer, 10, ""},
    {"Skriver_VenstreMarg", DefaultKind::Integer, 10, ""},
    {"Skriver_HoyreMarg", DefaultKind::Integer, 10, ""},
    {"PrintOwnerInfo", DefaultKind::Bool, 1, ""},
    {"Skriver_BrevSidenummer", DefaultKind::Integer, 1, ""},
    {"SumHourInOrder", DefaultKind::Bool, 1, ""},
    {"CheckHourInOrder", DefaultKind::Bool, 1, ""},
    {"CheckCostCenterInOrder", DefaultKind::Bool, 1, ""},
    {"ORP_ShowCalReg", DefaultKind::Bool, 1, ""},
    {"ORP_ShowCal", DefaultKind::Bool, 1, ""},
    {"ORP_UseCalReg", DefaultKind::Bool, 1, ""},
    {"FakturaDager", DefaultKind::Text, 0, "10 dager"},
    {"Arbeid_ArbeidstidStart", DefaultKind::Clock, 0, "08"},
    {"Arbeid_ArbeidstidSlutt", DefaultKind::Clock, 0, "16"},
    {"Arbeid_PauseLengd1", DefaultKind::Integer, 30, ""},
    {"Arbeid_PauseLengd2", DefaultKind::Integer, 30, ""},
    {"Arbeid_PauseTid1", DefaultKind::Clock, 0, "12"},
    {"Arbeid_PauseTid2", DefaultKind::Clock, 0, "16"},
    {"AutoCorrectHours", DefaultKind::Bool, 1, ""},
    {"SynkRekursiv", DefaultKind::Bool, 1, ""},
    {"DocumentShowOnlyNew", DefaultKind::Bool, 0, ""},
    {"DocumentShowOnlyNew2", DefaultKind::Bool, 1, ""},
};

void WriteDefault(const DefaultSetting& setting) {
    switch (setting.Kind) {
    case DefaultKind::Bool:
        // Any non-zero Number counts as true, so DocumentShowOnlyNew's 0 is stored as "0" and
        // every other Bool row as "1".
        WriteSettingBool(setting.Key, setting.Number != 0);
        break;
    case DefaultKind::Integer:
        WriteSettingInteger(setting.Key, setting.Number);
        break;
    case DefaultKind::Text:
        WriteSettingString(setting.Key, setting.Text);
        break;
    case DefaultKind::Clock:
        // An hour of "12" becomes "12", then TimeSep, then "00", so the stored time uses the
        // separator in force when the file is filled.
        WriteSettingString(setting.Key, setting.Text + std::string(1, TimeSep) + "00");
        break;
    }
}

void FillFirstRun() {
    // The palette is loaded before WriteDesktopColors so that the first-run colours, not whatever
    // is in memory, go into the file.
    SetFirstRunPalette();
    WriteDesktopColors();
    for (const DefaultSetting& setting : FirstRunDefaults)
        WriteDefault(setting);
    // Runs last; any std::exception it meets is caught inside it.
    CreateDesktopShortcut();
}

// Pairs a stored key with the TDesktopColors member it holds; WriteDesktopColors reads each member
// through the pointer.
struct ColorKey {
    const char* Key;
    std::int32_t TDesktopColors::*Member;
};

// "DesktopColor_Message" twice: the suite has always written it so.
constexpr ColorKey ColorKeys[] = {
    {"DesktopColor_Message", &TDesktopColors::Message},
    {"DesktopColor_Dialog", &TDesktopColors::Dialog},
    {"DesktopColor_TopPanel", &TDesktopColors::TopPanel},
    {"DesktopColor_Smallpanel", &TDesktopColors::Smallpanel},
    {"DesktopColor_Frame", &TDesktopColors::Frame},
    {"DesktopColor_MenuPanel", &TDesktopColors::MenuPanel},
    {"DesktopColor_Message", &TDesktopColors::Message},
    {"DesktopColor_FormBackGround", &TDesktopColors::FormBackGround},
    {"DesktopColor_DetailPanel", &TDesktopColors::DetailPanel},
};

// Programs whose desktop shortcut has a name of its own; the match in ShortcutFileName is exact
// and case-sensitive.
constexpr struct {
    const char* Program;
    const char* Shortcut;
} SpecialShortcuts[] = {
    {"Ledv11.exe", "Ledvik.URL"},
    {"Ledv11en.exe", "Ledvik English.URL"},
    {"Ledv6Styra.exe", "Ledvik Administrator.URL"},
};

// A name found in SpecialShortcuts gets that shortcut name; any other name, such as "app", gets
// "app.URL".
std::string ShortcutFileName(const std::string& programName) {
    for (const auto& special : SpecialShortcuts)
        if (programName == special.Program) return special.Shortcut;
    return programName + ".URL";
}

// An existing file that cannot be read stands in as an empty object that is never saved.
std::unique_ptr<platform::IniFile> LoadSettingsFile(const std::string& path) {
    // Cleared first, so a successful load is not blocked by an earlier failure.
    SaveRefused = false;
    try {
        return std::make_unique<platform::IniFile>(platform::IniFile::Load(path));
    } catch (const std::exception& error) {
        // The empty object lets the run go on reading empty values and 0, while SaveSettings
        // refuses to write it back.
        SaveRefused = true;
        Log("FEIL: kan ikke lese " + path + ": " + error.what());
        return std::make_unique<platform::IniFile>();
    }
}

} // namespace

// ---- Locating, opening, saving ------------------------------------------------------------------

void LocateSettings() {
    // A kveldor.ini in the current folder wins over the per-user folder; its folder is made
    // absolute through ExpandFileName.
    const std::string appDataFolder = platform::AppDataFolder() + "/Kveldor/etc/";
    SettingsFolder = platform::FileExists(SettingsName)
                         ? FolderPart(platform::ExpandFileName(std::string("./") + SettingsName))
                         : appDataFolder;
    // A chosen folder that does not exist marks a first run and falls back to the per-user folder,
    // created with its parents.
    if (!platform::DirectoryExists(SettingsFolder)) {
        FirstRun = true;
        SettingsFolder = appDataFolder;
        platform::ForceDirectories(SettingsFolder);
    }
    // Expanding the name and splitting it again leaves SettingsFolder normalised and ending in
    // '/'.
    SettingsFileName = platform::ExpandFileName(SettingsFolder + SettingsName);
    SettingsFolder = FolderPart(SettingsFileName);
    OpenSettings(SettingsFileName);
    // The flag is read from the first file; when it is set, that file is saved and replaced by the
    // named file in the same folder, or by KVELDOR.INI when no name is given.
    if (ReadSettingBool("UseLogonIniFile")) {
        const std::string logonFile = ReadSettingString("LogonIniFile");
        ReopenSettings(logonFile.empty() ? DefaultLogonIniFile : logonFile);
    }
    // Recorded in whichever file is open at the end, which is the logon file when one was switched
    // to.
    SetFolder("etc", SettingsFolder);
}

void OpenSettings(const std::string& fileName) {
    // Built before loading, so NAME holds the requested path and LOGIN the current logon.
    const StampSource source{fileName, LoginText()};
    // A missing file makes this a first run even when the folder already existed.
    if (!platform::FileExists(fileName)) FirstRun = true;
    SettingsFile = LoadSettingsFile(fileName);
    OpenedPath = fileName;

    // The section must be selected before the stamps are written and reset afterwards, or later
    // accessors would keep acting on INI_SELF.
    SelectSettingsSection(StampSection);
    // A file without MODIFIED_TIME has never been stamped, so it also gets the CREATED_ stamps;
    // every open refreshes the MODIFIED_ ones.
    const bool created = ReadSettingString("MODIFIED_TIME").empty();
    if (created) WriteStamps("CREATED_", source);
    WriteStamps("MODIFIED_", source);
    ResetSettingsSection();

    // Only the palette in memory changes here; it reaches the file only when FillFirstRun writes
    // it.
    if (created) SetFirstRunPalette();
    // Runs on every open, so a frame saved on a larger screen is pulled back before any window
    // uses it.
    CheckWindowFrame();
    if (FirstRun && !FirstRunFilled) {
        FirstRunFilled = true;
        FillFirstRun();
    }
}

void ReopenSettings(const std::string& fileName) {
    // Saving first keeps the old file's changes, including the stamps just written; fileName is
    // then taken relative to SettingsFolder.
    SaveSettings();
    CloseSettings();
    SettingsFileName = SettingsFolder + fileName;
    OpenSettings(SettingsFileName);
    // After the new file is open, the standard palette replaces any first-run palette that
    // OpenSettings loaded.
    SetStandardPalette();
}

// Every program of the suite saves the one file: only this program's own changes go into the file
// as it is now, so none drops what another saved in the meantime.
bool SaveSettings() {
    // With no file open there is nothing to save, and the result is false.
    if (!SettingsFile) return false;
    // A read-only file is refused by the atomic write itself.
    std::string reason = SaveRefused ? "filen kunne ikke leses da den ble åpnet" : "";
    if (reason.empty()) {
        try {
            // The user may keep the shared file elsewhere behind a link of their own.
            const std::string unlocked =
                SettingsFile->SaveChanges(OpenedPath, platform::LinkAtName::FollowOwn);
            // A save made without the lock still counts as done; the returned text says why and is
            // logged.
            if (!unlocked.empty()) Log("Lagret " + OpenedPath + " uten lås: " + unlocked);
            return true;
        } catch (const std::exception& error) {
            reason = error.what();
        }
    }
    // Reached when the load had failed or SaveChanges threw; the settings in memory stay as they
    // were.
    Log("FEIL: kan ikke lagre " + OpenedPath + ": " + reason);
    return false;
}

void CloseSettings() {
    // Changes not saved before this are lost; afterwards accessors read "" or 0 and drop writes
    // until the next OpenSettings.
    SettingsFile.reset();
    OpenedPath.clear();
    SaveRefused = false;
}

void SelectSettingsSection(const std::string& section) {
    SettingsSection = section;
}

void ResetSettingsSection() {
    SettingsSection = StandardSection;
}

// ---- Accessors ----------------------------------------------------------------------------------

std::string ReadSettingString(const std::string& key) {
    // A missing key and a closed file both give ""; the value is narrowed once more, as
    // WriteSettingString stored it.
    return platform::ThroughNarrow(ReadRaw(key).value_or(""));
}

void WriteSettingString(const std::string& key, const std::string& value) {
    WriteRaw(key, platform::ThroughNarrow(value));
}

// Any non-zero integer is true; text that is not a number, such as "true", reads as 0 and so as
// false.
bool ReadSettingBool(const std::string& key) {
    return ReadSettingInteger(key) != 0;
}

void WriteSettingBool(const std::string& key, bool value) {
    // Stored as "1" or "0", which ReadSettingBool reads back through ReadSettingInteger.
    WriteRaw(key, value ? "1" : "0");
}

std::int32_t ReadSettingInteger(const std::string& key) {
    const auto text = ReadRaw(key);
    // Missing keys and unparsable text both read as 0, so a 0 result cannot tell a stored zero
    // from nothing.
    return text ? ParseInteger(*text).value_or(0) : 0;
}

void WriteSettingInteger(const std::string& key, std::int32_t value) {
    // Always decimal; hex is accepted on reading but never written here.
    WriteRaw(key, std::to_string(value));
}

// Percent-encodes every byte except lowercase letters, digits and ". _ ~ -", so uppercase letters
// are encoded too: "Ab c" becomes "%41b%20c". Multi-byte characters are encoded byte by byte.
std::string ExactSettingsKey(const std::string& text) {
    static const char* const Hex = "0123456789ABCDEF";
    std::string key;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '-';
        if (plain) {
            key += c;
        } else {
            key += '%';
            // High nibble first, then low nibble, each mapped through Hex.
            key += Hex[byte >> 4];
            key += Hex[byte & 0x0F];
        }
    }
    return key;
}

// ---- Identity -----------------------------------------------------------------------------------

std::string CurrentUserName() {
    // A name given on the command line wins over the logon name.
    if (UserNameCache.empty()) UserNameCache = CommandLineUser.empty() ? LogonUserName() : CommandLineUser;
    // Ensures a non-empty result even when no name is known at all.
    if (UserNameCache.empty()) UserNameCache = "anonymous";
    return UserNameCache;
}

std::string LogonUserName() {
    return platform::LogonName();
}

std::string LoginText() {
    // The result is "LOGIN: ", the logon name, then two spaces, "node: ", the computer name, ".",
    // and the domain.
    return "LOGIN: " + LogonUserName() + "  node: " + platform::ComputerName() + "." + platform::UserDomain();
}

// ---- First-run pieces ---------------------------------------------------------------------------

void WriteDesktopColors() {
    // Nine writes over eight keys; both DesktopColor_Message rows write the same member.
    for (const ColorKey& color : ColorKeys)
        WriteSettingInteger(color.Key, DesktopColors.*color.Member);
}

void CreateDesktopShortcut() {
    const std::string program = platform::ExecutablePath();
    try {
        const std::string path = DesktopFolder() + ShortcutFileName(FileNamePart(program));
        // Starts from the existing shortcut file; only the three InternetShortcut keys below are
        // set.
        platform::IniFile shortcut = platform::IniFile::Load(path);
        shortcut.Write("InternetShortcut", "URL", "file://" + program);
        shortcut.Write("InternetShortcut", "IconIndex", "0");
        shortcut.Write("InternetShortcut", "IconFile", program);
        shortcut.Save(path);
    } catch (const std::exception&) {
        // A convenience only: a missing desktop or an unwritable shortcut must not stop the start-up.
    }
}

std::string DesktopFolder() {
    const std::string profile = platform::UserProfileFolder();
    // Falls back to "Skrivebord" without checking that it exists; a failed write there is caught
    // in CreateDesktopShortcut.
    return platform::DirectoryExists(profile + "/Desktop/") ? profile + "/Desktop/"
                                                            : profile + "/Skrivebord/";
}

void SetFolder(const std::string& name, const std::string& path) {
    // Written to FOLDERS under name + "_folder", the key GetFolder reads.
    const SettingsSectionScope scope(FolderSection);
    // A trailing '/' is added unless one is already there; an empty path is stored empty.
    WriteSettingString(name + "_folder", path.empty() || path.back() == '/' ? path : path + '/');
}

// Lets the next OpenSettings of a first run fill the defaults again and the next CurrentUserName
// look the name up anew; FirstRun itself is left as it is.
void ResetSettingsState() {
    UserNameCache.clear();
    FirstRunFilled = false;
}
