#pragma once
// The process's environment as the suite's runtime sees it: named variables with their Linux
// fall-backs, the running program's path and the command line.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The variable's value; empty when it is not set.
std::string EnvironmentVariable(std::string_view name);

// $APPDATA, else $XDG_DATA_HOME, else $HOME/.local/share (no trailing separator).
std::string AppDataFolder();
// $USERPROFILE, else $HOME.
std::string UserProfileFolder();
// $USERNAME, else $USER.
std::string LogonName();
// $COMPUTERNAME, else the host name.
std::string ComputerName();
// $USERDOMAIN, else empty.
std::string UserDomain();

// Full path of the running program file (symbolic links resolved); after the file was unlinked
// (replaced by an upgrade), the path it had.
std::string ExecutablePath();
// Its folder, with a trailing '/'.
std::string ExecutableFolder();
// The current working directory, without a trailing '/'.
std::string CurrentDirectory();
// Makes path the working directory; false (and nothing changed) when it cannot be entered.
bool SetCurrentDirectory(const std::string& path);

// The folder in which the suite's programs are looked for, with a trailing '/': the executable's
// folder until the start-up records another.
void SetProgramsFolder(std::string folder);
std::string ProgramsFolder();

// The arguments after the program path; main() records them at start.
void SetCommandLine(std::vector<std::string> arguments);
const std::vector<std::string>& CommandLine();

// Makes a write past the file-size limit (ulimit -f) fail with EFBIG instead of killing the
// process with SIGXFSZ, so the failure is reported and the old file kept like any other.
void IgnoreFileSizeLimitSignal();

} // namespace platform
