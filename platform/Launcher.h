#pragma once
// Starts another program detached from this one: it is not waited for, not reaped by us and
// survives our exit. Arguments go as a vector to execvp, never through a shell. Whoever must know
// when it ends watches it through a process handle.
#include "platform/Descriptor.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Starts program (looked up on PATH) with the arguments in directory (empty: ours). True when
// the program could be executed; its own outcome is not known. started, when given, receives the
// started program's process id.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, pid_t* started = nullptr);

// A handle on the process pid (a pidfd), readable once the process has ended; none when the
// process is gone or the system has no such handles.
Descriptor OpenProcessHandle(pid_t pid);

} // namespace platform
