/*
 * Runs a program with its standard input prepared in advance, gathers what it writes to standard
 * output and error, and reports how it ended. RunChild writes the whole input into one pipe before
 * the spawn, gives the child that pipe as stdin and a second pipe as stdout and stderr, then reads
 * until end of file and waits for the child. An end request seen while a read or wait is
 * interrupted is passed to the child once, as SIGTERM. A failure to prepare, start or wait for the
 * child comes back as StartFailure.
 */
#include "platform/ChildProcess.h"

#include "platform/Descriptor.h"
#include "platform/EndRequest.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

ChildOutcome NotRun(const std::string& why) {
    ChildOutcome outcome;
    outcome.StartFailure = why;
    return outcome;
}

ChildOutcome NotRun(const std::string& what, int error) {
    return NotRun(what + ": " + std::strerror(error));
}

// Written before the child starts, into the pipe's buffer: a child that ends without reading
// cannot make this write fail.
bool HandOver(int fd, const std::vector<std::string_view>& input) {
    std::vector<iovec> pieces;
    std::size_t total = 0;
    for (const std::string_view piece : input) {
        // iovec takes a non-const pointer; writev only reads through it.
        pieces.push_back({const_cast<char*>(piece.data()), piece.size()});
        total += piece.size();
    }
    if (pieces.empty()) return true;
    return writev(fd, pieces.data(), static_cast<int>(pieces.size())) == static_cast<ssize_t>(total);
}

} // namespace

ChildOutcome RunChild(const std::vector<std::string>& arguments, const std::vector<std::string_view>& input,
                      std::size_t keep) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return NotRun("cannot make a pipe", errno);
    Descriptor inputRead(ends[0]);
    Descriptor inputWrite(ends[1]);
    if (pipe2(ends, O_CLOEXEC) != 0) return NotRun("cannot make a pipe", errno);
    Descriptor outputRead(ends[0]);
    Descriptor outputWrite(ends[1]);
    if (!HandOver(inputWrite.Get(), input)) return NotRun("cannot hand over its input", errno);
    // Closed here so the child sees end of file after the input.
    inputWrite.Close();

    // posix_spawnp takes non-const char*, so a copy of the arguments gives writable strings; the
    // null entry ends the list.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2's copies lose O_CLOEXEC, so only descriptors 0, 1 and 2 outlive the exec.
    posix_spawn_file_actions_adddup2(&actions, inputRead.Get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.Get(), 2);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number instead of setting errno.
    if (started != 0) return NotRun("cannot start " + arguments[0], started);
    inputRead.Close();
    // Without this close the read loop below would never see end of file.
    outputWrite.Close();

    bool passedOn = false;
    const auto passOnEndRequest = [&] {
        if (EndRequested() == 0 || passedOn) return;
        kill(child, SIGTERM);
        passedOn = true;
    };
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(outputRead.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            passOnEndRequest();
            continue;
        }
        if (got <= 0) break;
        outcome.Output.append(buffer, static_cast<std::size_t>(got));
        // Keeps the tail: with keep 100, reaching 201 bytes drops the oldest 101.
        if (outcome.Output.size() > 2 * keep) outcome.Output.erase(0, outcome.Output.size() - keep);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return NotRun("cannot wait for " + arguments[0], errno);
        passOnEndRequest();
    }
    outcome.Exited = WIFEXITED(status);
    // ExitStatus is 0 for a child ended by a signal; Signal is 0 for one that exited.
    outcome.ExitStatus = outcome.Exited ? WEXITSTATUS(status) : 0;
    outcome.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

std::string SignalName(int signal) {
    return strsignal(signal);
}

} // namespace platform
