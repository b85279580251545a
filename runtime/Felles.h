#pragma once
// Hands a file or a web address to the desktop's default action (xdg-open), with the hourglass
// while the call runs and the default cursor afterwards. Failures pass silently.
#include <string>

// File: a program or document (relative names against the current folder) or a web address.
// Parameters: not passed on; the desktop's default action takes none.
// Directory: the started program's working folder; empty for ours.
void ShellOpen(const std::string& File, const std::string& Parameters, const std::string& Directory);

// The argument xdg-open receives for File: a name that starts with '-' becomes "./" + name so it
// can never be read as an option; anything else is passed unchanged.
std::string ShellArgument(const std::string& File);
