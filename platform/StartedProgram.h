#pragma once
// The path this program was started by, for starting it once more later (the desktop notice's
// Open, maybe an hour on): recorded once at start, before anything can change the working folder.
// Never the running process's own file read later: a package upgrade unlinks that file while we
// run and renames the new build in its place, and /proc/self/exe then names a file that is gone.
#include <string>

namespace platform {

// Records where the program was started from, by its argv[0] (null: none): with a '/' that path,
// made absolute against the working folder now (the service's ExecStart, the installed bindir's
// path); without one, the first executable regular file of that name on PATH, found as the shell
// found it; else the running file (/proc/self/exe) as it is now. main() calls it first of all.
void RecordStartedProgram(const char* argv0);

// The path recorded; before any record, the running file as it is at the first call.
const std::string& StartedProgram();

// Empty when path holds a program that can be started (a regular file this process may
// execute); else why not, in a few words ("it is not there", "it is not a regular file", "it is
// not executable").
std::string WhyNotAProgram(const std::string& path);

} // namespace platform
