#include "runtime/DataFolders.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "runtime/SettingsStore.h"
#include "runtime/textfil.h"

#include <array>
#include <string>
#include <string_view>

namespace {

constexpr const char* FoldersSection = "FOLDERS";
constexpr const char* FolderKeySuffix = "_folder";

// Their defaults are recorded under name + "_folder", where a later lookup finds them, so a
// user can move such a folder by editing its record. "programs" holds the suite's programs
// where an installed updater keeps them.
constexpr std::array<std::string_view, 8> StandardNames = {"etc",  "tmp",    "log",    "xml",
                                                           "data", "export", "import", "programs"};

// Parents come before their children: mkdirsafe creates one level only.
constexpr std::array<const char*, 24> InstallTree = {
    "archive",    "backup",     "data",       "data/brimo",  "data/tuvk",
    "data/skarv", "data/docs",  "data/vorn",  "etc",         "export",
    "export/xml", "export/pdf", "export/csv", "export/html", "export/html/varer",
    "import",     "images",     "spool",      "tmp",         "xml",
    "log",        "maler",      "maler/docs", "maler/skarv"};

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

void ReplaceFirst(std::string& text, std::string_view placeholder, const std::string& value) {
    const std::size_t at = text.find(placeholder);
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

std::string ExpandPlaceholders(std::string recorded) {
    ReplaceFirst(recorded, "%APPDATA%", platform::AppDataFolder());
    ReplaceFirst(recorded, "%USERPROFILE%", platform::UserProfileFolder());
    return recorded;
}

bool IsStandardName(std::string_view name) {
    for (const std::string_view standard : StandardNames)
        if (name == standard) return true;
    return false;
}

// The thumbnail folder gets a "tumb" folder of its own, but only when it is made anew.
std::string DefaultThumbnailFolder(const std::string& root) {
    const std::string folder = root + "tmp/tumb/";
    if (!platform::DirectoryExists(folder)) {
        platform::ForceDirectories(folder);
        platform::ForceDirectories(folder + "tumb/");
    }
    WriteSettingString(std::string("tmp/tumb") + FolderKeySuffix, folder);
    return folder;
}

// Recorded under the bare name, so a later lookup does not find it and falls back again.
std::string DefaultDataSubFolder(const std::string& root, const std::string& name) {
    const std::string folder = root + name + "/";
    platform::ForceDirectories(root + "data/");
    platform::ForceDirectories(folder);
    WriteSettingString(name, folder);
    return folder;
}

// Creates and records the default folder of a name; the result may lack the separator.
std::string DefaultFolder(const std::string& name) {
    const std::string root = DataRoot();
    if (name == "tmp/tumb") return DefaultThumbnailFolder(root);
    if (name == "data/vorn" || name == "data/docs") return DefaultDataSubFolder(root, name);

    const std::string folder = root + name;
    platform::ForceDirectories(folder);
    WriteSettingString(IsStandardName(name) ? name + FolderKeySuffix : name, folder);
    return folder;
}

} // namespace

std::string DataRoot() {
    return platform::AppDataFolder() + "/Kveldor/";
}

std::string GetFolder(const std::string& name) {
    const SettingsSectionScope scope(FoldersSection);
    std::string result = ExpandPlaceholders(ReadSettingString(name + FolderKeySuffix));
    if (result.empty() || !platform::DirectoryExists(result)) {
        // A failure to create is not checked here: the path is returned regardless.
        platform::ForceDirectories(DataRoot());
        result = DefaultFolder(name);
    }
    SaveSettings();
    return WithSeparator(result);
}

int mkdirsafe(const std::string& path) {
    const int code = platform::CreateFolder(path);
    if (code != 0)
        LogProc("FEIL: [mkdirsafe:" + std::to_string(code) + "] kan ikke opprette mappen " + path);
    else
        LogProc("Oppretter mappen " + path);
    return code;
}

void CreateDataFolder(const std::string& name) {
    const std::string folder = DataRoot() + name;
    mkdirsafe(folder);
    // Recorded even when it could not be created: it may exist already.
    SetFolder(name, folder);
}

void CreateFolderTree() {
    SetFolder("doc", platform::ExpandFileName(platform::ExecutableFolder() + "../doc"));
    platform::ForceDirectories(DataRoot());
    for (const char* name : InstallTree)
        CreateDataFolder(name);
}
