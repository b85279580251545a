#include "app/WindowStart.h"

#include "platform/Launcher.h"
#include "platform/StartedProgram.h"
#include "runtime/textfil.h"

#include <ostream>
#include <utility>

WindowStart::WindowStart(QDBusConnection bus, std::ostream& err) : m_err(err), m_scope(std::move(bus)) {}

void WindowStart::Run(const std::string& program, std::function<void(int)> onEnd) {
    m_onEnd = std::move(onEnd);
    m_program = program;
    if (const std::string why = platform::WhyNotAProgram(program); !why.empty()) {
        Say("The notice's Open cannot start " + program + ": " + why);
        return Finish(1);
    }
    pid_t window = -1;
    if (!platform::LaunchDetached(program, {}, "", &window)) {
        Say("The notice's Open could not start " + program);
        return Finish(1);
    }
    // Taken at once, while the process id can only be the window's.
    m_window = platform::OpenProcessHandle(window);
    m_scope.Start(window,
                  [this](ScopeOutcome outcome, const std::string& reason) { ScopeEnded(outcome, reason); });
}

void WindowStart::ScopeEnded(ScopeOutcome outcome, const std::string& reason) {
    if (outcome != ScopeOutcome::Failed) return Finish(0);
    const std::string window = "The window opened from the notice (" + m_program + ")";
    Say(window + " stays in this check's control group, so the check waits until the window ends: " + reason);
    AwaitWindowEnd();
}

// Without a handle the window has ended already (or the system has no process handles, and
// nothing better can be done than to end as before).
void WindowStart::AwaitWindowEnd() {
    if (!m_window) return Finish(0);
    m_windowEnded = std::make_unique<QSocketNotifier>(m_window.Get(), QSocketNotifier::Read);
    QObject::connect(m_windowEnded.get(), &QSocketNotifier::activated, [this] {
        m_windowEnded->setEnabled(false);
        Finish(0);
    });
}

void WindowStart::Say(const std::string& line) {
    m_err << line << '\n';
    LogProc(line);
}

void WindowStart::Finish(int status) {
    if (m_onEnd) std::exchange(m_onEnd, nullptr)(status);
}
