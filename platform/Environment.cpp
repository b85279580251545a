/*
 * Reads the process's environment with Linux fall-backs: the Windows-style variables first, then
 * HOME or XDG_DATA_HOME, the user database, the host name and /proc/self/exe. An empty string
 * stands for a value that could not be found. The programs folder and the command line live in
 * function-local statics that SetProgramsFolder and SetCommandLine replace; ProgramsFolder falls
 * back to the executable's folder while no folder is recorded.
 */
#include "platform/Environment.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <initializer_list>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace platform {
namespace {

// A program file unlinked while it runs (a package upgrade renames the new build over it) reads
// as "<path> (deleted)"; the path it had still names the program, and the files named after it
// (its session log) keep their names.
std::string WithoutDeletedMark(std::string path) {
    constexpr std::string_view Mark = " (deleted)";
    // The mark is cut only when no file by the marked name exists, so a program really named "x
    // (deleted)" keeps its name.
    if (path.ends_with(Mark) && access(path.c_str(), F_OK) != 0) path.resize(path.size() - Mark.size());
    return path;
}

// A variable set to an empty value counts as unset, and the next name is tried.
std::string FirstSet(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names)
        if (std::string value = EnvironmentVariable(name); !value.empty()) return value;
    return {};
}

std::string WithoutTrailingSlashes(std::string path) {
    // Stops at one character so that "/" stays "/"; "/home/u//" becomes "/home/u".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A process started without HOME (a service, a cron job) still has a home in the user database.
std::string HomeFolder() {
    if (std::string home = EnvironmentVariable("HOME"); !home.empty()) return home;
    // Looked up by the effective user; with no entry in the database the home is empty.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Function-local statics are built on first use, so a call made during static initialisation still
// finds them constructed.
std::string& RecordedProgramsFolder() {
    static std::string folder;
    return folder;
}

std::vector<std::string>& RecordedCommandLine() {
    static std::vector<std::string> arguments;
    return arguments;
}

} // namespace

std::string EnvironmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value != nullptr ? value : "";
}

std::string AppDataFolder() {
    if (std::string appData = EnvironmentVariable("APPDATA"); !appData.empty())
        return WithoutTrailingSlashes(appData);
    // The XDG rules say a relative XDG_DATA_HOME is to be ignored.
    if (std::string xdg = EnvironmentVariable("XDG_DATA_HOME"); xdg.starts_with('/'))
        return WithoutTrailingSlashes(xdg);
    // With neither HOME nor a database entry this gives "/.local/share".
    return WithoutTrailingSlashes(HomeFolder()) + "/.local/share";
}

std::string UserProfileFolder() {
    if (std::string profile = EnvironmentVariable("USERPROFILE"); !profile.empty()) return profile;
    return HomeFolder();
}

std::string LogonName() {
    return FirstSet({"USERNAME", "USER"});
}

std::string ComputerName() {
    if (std::string name = EnvironmentVariable("COMPUTERNAME"); !name.empty()) return name;
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is one byte larger than the length passed, so it stays terminated even when
    // gethostname truncates a long name without a terminator.
    if (gethostname(host, sizeof host - 1) != 0) return {};
    return host;
}

std::string UserDomain() {
    return EnvironmentVariable("USERDOMAIN");
}

std::string ExecutablePath() {
    std::string path(256, '\0');
    for (;;) {
        // readlink writes no terminator and reports how many bytes it wrote; a count equal to the
        // buffer size may be cut short, so the buffer doubles (256, 512, ...) and the read
        // repeats.
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return WithoutDeletedMark(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    // rfind finds the last '/', and adding one keeps it: "/usr/bin/app" gives "/usr/bin/"; an
    // empty path gives an empty folder.
    return path.substr(0, path.rfind('/') + 1);
}

std::string CurrentDirectory() {
    std::string path(256, '\0');
    while (getcwd(path.data(), path.size()) == nullptr) {
        // ERANGE means only that the buffer is too small; any other failure gives an empty path.
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
    // The buffer was filled with zeros, so the first one ends the path getcwd wrote.
    path.resize(path.find('\0'));
    return WithoutTrailingSlashes(path);
}

bool SetCurrentDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

void SetProgramsFolder(std::string folder) {
    RecordedProgramsFolder() = std::move(folder);
}

std::string ProgramsFolder() {
    const std::string& recorded = RecordedProgramsFolder();
    // An empty recorded folder counts as none recorded.
    return recorded.empty() ? ExecutableFolder() : recorded;
}

void SetCommandLine(std::vector<std::string> arguments) {
    RecordedCommandLine() = std::move(arguments);
}

const std::vector<std::string>& CommandLine() {
    return RecordedCommandLine();
}

void IgnoreFileSizeLimitSignal() {
    // The disposition is process-wide and stays for the rest of the run.
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace platform
