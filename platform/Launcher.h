#pragma once
// Starts another program detached from this one: it is not waited for, not reaped by us and
// survives our exit. Arguments go as a vector to execvp, never through a shell.
#include <string>
#include <vector>

namespace platform {

// Starts program (looked up on PATH) with the arguments in directory (empty: ours). True when
// the program could be executed; its own outcome is not known.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory);

} // namespace platform
