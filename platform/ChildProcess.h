#pragma once
// One run of another program, waited for: started with an argument vector (never through a
// shell), the program looked up on PATH, its standard input given bytes before it starts (so it
// never waits on a terminal of its own: no bytes read as an empty input), its standard output and
// error gathered together. An end request noted while it runs (EndRequested() of EndRequest.h) is
// passed on to it as SIGTERM, once: Ctrl-C reaches the whole process group, but SIGTERM and SIGHUP
// reach this process alone.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ChildOutcome {
    std::string StartFailure; // why it could not be started or waited for; empty when it ran
    bool Exited = false;      // it ended by exit (ExitStatus), else by a signal (Signal)
    int ExitStatus = 0;
    int Signal = 0;
    std::string Output; // the last bytes it wrote (at least keep of them, when it wrote that many)
    bool Succeeded() const { return StartFailure.empty() && Exited && ExitStatus == 0; }
};

// Runs arguments[0] with the arguments, input's pieces one after another on its standard input
// (at most 64 KiB in all: they go into the pipe before it starts), and returns how it ended.
ChildOutcome RunChild(const std::vector<std::string>& arguments, const std::vector<std::string_view>& input,
                      std::size_t keep);

// The signal's name as people read it ("Terminated").
std::string SignalName(int signal);

} // namespace platform
