#include "runtime/TemporaryFiles.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/UiServices.h"
#include "runtime/DataFolders.h"
#include "runtime/SettingsStore.h"
#include "runtime/textfil.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> PictureExtensions = {"JPG", "JPEG", "PNG", "TIF", "TIFF",
                                                                "BMP", "XCF",  "PSD", "GIF", "HEIC"};
constexpr std::array<const char*, 3> OldSuiteExecutables = {"Ledv6.exe", "Ledv7.exe", "Ledv8.exe"};
constexpr std::string_view WebViewFolder = "bds.exe.WebView2";
// A shorter path is too close to a file system's root to be emptied.
constexpr std::size_t MinimumFolderLength = 7;
constexpr std::size_t MinimumNameTestLength = 4;

std::string AsciiUpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Upper-cases in the locale's character set; text that set cannot convert is upper-cased as ASCII.
std::string UpperCase(const std::string& text) {
    std::mbstate_t state{};
    const char* source = text.c_str();
    const std::size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<std::size_t>(-1)) return AsciiUpperCase(text);

    std::wstring wide(length, L'\0');
    source = text.c_str();
    state = {};
    std::mbsrtowcs(wide.data(), &source, length, &state);
    for (wchar_t& c : wide)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));

    const wchar_t* wideSource = wide.c_str();
    state = {};
    const std::size_t narrowLength = std::wcsrtombs(nullptr, &wideSource, 0, &state);
    if (narrowLength == static_cast<std::size_t>(-1)) return AsciiUpperCase(text);
    std::string upper(narrowLength, '\0');
    wideSource = wide.c_str();
    state = {};
    std::wcsrtombs(upper.data(), &wideSource, narrowLength, &state);
    return upper;
}

bool UpperContains(const std::string& text, std::string_view part) {
    return UpperCase(text).find(part) != std::string::npos;
}

// The folder's name must say what it is, and the path must be long enough to be meant.
bool PassesNameTest(const std::string& path, std::string_view upperName) {
    return path.size() >= MinimumNameTestLength && UpperContains(path, upperName);
}

bool ShouldWalk(const std::string& folderName) {
    return folderName != WebViewFolder || ReadSettingBool("DeleteWEBdata");
}

void RemoveFile(const std::string& path, const platform::FolderEntry& entry) {
    if (IsPictureFile(entry.Name) && ReadSettingBool("PreserveTemporaryPictures")) return;
    // Clearing read-only on a link would change its target, which may lie outside the walk.
    if (!entry.IsLink && platform::IsReadOnly(path)) platform::ClearReadOnly(path);
    platform::DeleteFile(path);
}

} // namespace

void CleanTemporaryFiles(bool IncludeSystem) {
    for (const char* name : OldSuiteExecutables)
        if (platform::FileExists(name)) platform::DeleteFile(name);

    const std::string dataTemp = GetFolder("tmp");
    if (PassesNameTest(dataTemp, "TMP")) CleanFolderChecked(dataTemp);

    if (!IncludeSystem) return;
    const std::string userTemp = platform::EnvironmentVariable("TEMP") + "/";
    if (PassesNameTest(userTemp, "TEMP")) {
        CleanFolderChecked(userTemp);
        CleanFolderChecked(platform::EnvironmentVariable("WINDIR") + "/temp/");
    }
    const std::string spool = SpoolFolder();
    if (UpperContains(spool, "SPOOL")) CleanFolderChecked(spool);
}

void CleanFolderChecked(const std::string& path) {
    std::string folder = path;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    if (folder.size() < MinimumFolderLength) return;
    if (!platform::DirectoryExists(folder)) return;
    // A root that is a link would empty whatever folder it points to, anywhere.
    if (platform::IsSymbolicLink(folder)) {
        LogProc("Rydder ikke " + folder + ": mappen er en symbolsk lenke");
        return;
    }
    CleanFolder(folder, folder);
}

void CleanFolder(const std::string& root, const std::string& path) {
    platform::Ui().SetCursor(platform::CursorShape::Busy);
    // Links are never walked: ListFolder reports a link to a folder as a link, not a folder.
    for (const platform::FolderEntry& entry : platform::ListFolder(path)) {
        if (!entry.IsFolder)
            RemoveFile(path + entry.Name, entry);
        else if (ShouldWalk(entry.Name))
            CleanFolder(root, path + entry.Name + "/");
    }
    // Fails, as intended, while anything is left in it.
    if (path != root) platform::RemoveFolder(path);
    platform::Ui().SetCursor(platform::CursorShape::Default);
}

bool IsPictureFile(const std::string& name) {
    const std::string extension = UpperExtension(name);
    return std::find(PictureExtensions.begin(), PictureExtensions.end(), extension) !=
           PictureExtensions.end();
}

std::string UpperExtension(const std::string& name) {
    const std::string upper = UpperCase(name);
    const std::size_t dot = upper.rfind('.');
    return dot == std::string::npos ? upper : upper.substr(dot + 1);
}

std::string SpoolFolder() {
    return {};
}
