#include "platform/Launcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

[[noreturn]] void ReportAndExit(int report, int error) {
    ssize_t written;
    do
        written = write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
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
    _exit(0);
}

// The report pipe closes on a successful exec and carries errno otherwise.
bool ExecHappened(int report) {
    int error = 0;
    ssize_t got;
    do
        got = read(report, &error, sizeof error);
    while (got < 0 && errno == EINTR);
    return got == 0;
}

} // namespace

bool LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory) {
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
    const bool executed = ExecHappened(report[0]);
    close(report[0]);
    return executed;
}

} // namespace platform
