#include "platform/Launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Everything the child needs, built before fork: between fork and exec only async-signal-safe
// calls are allowed, so nothing there may allocate.
struct LaunchPlan {
    std::vector<char*> Argv;
    const char* Directory = nullptr;
    sigset_t NoSignalsBlocked{};
};

LaunchPlan MakePlan(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) {
    LaunchPlan plan;
    plan.Argv.reserve(arguments.size() + 2);
    plan.Argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        plan.Argv.push_back(const_cast<char*>(argument.c_str()));
    plan.Argv.push_back(nullptr);
    if (!directory.empty()) plan.Directory = directory.c_str();
    sigemptyset(&plan.NoSignalsBlocked);
    return plan;
}

// What the report pipe carries: the intermediate child tells the program's process id, the
// program (or the intermediate child, when it cannot fork) the errno of its failure. Each
// record is one write below PIPE_BUF, so the two never interleave, in whichever order they come.
struct LaunchReport {
    enum Kind : int { Started, Failed } What;
    int Value;
};

void Report(int report, LaunchReport record) {
    ssize_t written;
    do
        written = write(report, &record, sizeof record);
    while (written < 0 && errno == EINTR);
}

[[noreturn]] void ReportAndExit(int report, int error) {
    Report(report, {LaunchReport::Failed, error});
    _exit(127);
}

// The program starts as a stranger would start it: our blocked and ignored signals are
// inherited through exec, and so is every descriptor without close-on-exec (a socket, or the
// locked ".part" file, whose lock would then outlive us in the started program).
void ResetInheritance(const LaunchPlan& plan) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        sigaction(signal, &standard, nullptr);
    sigprocmask(SIG_SETMASK, &plan.NoSignalsBlocked, nullptr);
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

[[noreturn]] void RunGrandchild(const LaunchPlan& plan, int report) {
    setsid();
    if (plan.Directory != nullptr && chdir(plan.Directory) != 0) ReportAndExit(report, errno);
    ResetInheritance(plan);
    execvp(plan.Argv[0], plan.Argv.data());
    ReportAndExit(report, errno);
}

// The intermediate child exits at once, so the program is adopted by init and never becomes
// our zombie.
[[noreturn]] void RunIntermediate(const LaunchPlan& plan, int report) {
    const pid_t grandchild = fork();
    if (grandchild == 0) RunGrandchild(plan, report);
    if (grandchild < 0) ReportAndExit(report, errno);
    Report(report, {LaunchReport::Started, grandchild});
    _exit(0);
}

// The report pipe closes once the program has been executed (or has failed); the program ran
// when its process id came and no failure did. Returns that id, or -1.
pid_t ExecutedProgram(int report) {
    pid_t program = -1;
    bool failed = false;
    LaunchReport record{};
    for (;;) {
        const ssize_t got = read(report, &record, sizeof record);
        if (got < 0 && errno == EINTR) continue;
        if (got != sizeof record) break;
        if (record.What == LaunchReport::Started)
            program = record.Value;
        else
            failed = true;
    }
    return failed ? -1 : program;
}

} // namespace

bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, pid_t* started) {
    if (started != nullptr) *started = -1;
    const LaunchPlan plan = MakePlan(program, arguments, directory);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        RunIntermediate(plan, report[1]);
    }
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const pid_t executed = ExecutedProgram(report[0]);
    close(report[0]);
    if (started != nullptr) *started = executed;
    return executed > 0;
}

Descriptor OpenProcessHandle(pid_t pid) {
    // The C library's pidfd_open lacks C linkage in this release, so the system call it is.
    return Descriptor(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

} // namespace platform
