/*
 * Records, once, an absolute path for the program as it was started, and answers whether a path
 * can be started as a program. RecordStartedProgram resolves argv[0]: names with a '/' are made
 * absolute against the working folder, and bare names are looked up on PATH. When neither gives a
 * path, it falls back to ExecutablePath. The result is kept in one static shared by
 * RecordStartedProgram and StartedProgram.
 */
#include "platform/StartedProgram.h"

#include "platform/Environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A function-local static, so it exists on first use; it stays nullopt until one of the two public
// functions fills it.
std::optional<std::string>& Recorded() {
    static std::optional<std::string> path;
    return path;
}

// Empty when path is relative and the working folder is unknown (it was removed).
std::string Absolute(const std::string& path, const std::string& folder) {
    if (path.starts_with('/')) return path;
    return folder.empty() ? std::string() : folder + "/" + path;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The shell's search: each PATH entry in order, an empty entry meaning the working folder, and
// the C library's default list when PATH is not set.
std::optional<std::string> OnSearchPath(const std::string& name, const std::string& folder) {
    const char* variable = std::getenv("PATH");
    const std::string list = variable != nullptr ? variable : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        // For the last entry find returns npos, and min clamps it to the size: for "/bin:/usr/bin"
        // from start 5, end is 13 and entry is "/usr/bin".
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string entry = list.substr(start, end - start);
        // An empty entry leaves the bare name, which Absolute then puts under the working folder.
        const std::string candidate = Absolute(entry.empty() ? name : entry + "/" + name, folder);
        if (!candidate.empty() && IsExecutableFile(candidate)) return candidate;
        if (end == list.size()) return std::nullopt;
        start = end + 1;
    }
}

std::string FromArgument(const char* argv0) {
    const std::string given = argv0 != nullptr ? argv0 : "";
    const std::string folder = CurrentDirectory();
    std::optional<std::string> found;
    if (given.find('/') != std::string::npos)
        found = Absolute(given, folder);
    else if (!given.empty())
        found = OnSearchPath(given, folder);
    // A relative path with no known working folder gives an empty string, and a name not on PATH
    // gives nullopt; both fall back to the running file.
    return found && !found->empty() ? *found : ExecutablePath();
}

} // namespace

void RecordStartedProgram(const char* argv0) {
    Recorded() = FromArgument(argv0);
}

const std::string& StartedProgram() {
    if (!Recorded()) Recorded() = ExecutablePath();
    return *Recorded();
}

std::string WhyNotAProgram(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? "it is not there"
                               : std::string("it cannot be looked at: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (access(path.c_str(), X_OK) != 0) return "it is not executable";
    return {};
}

} // namespace platform
