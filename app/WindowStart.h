#pragma once
// The notice's Open: starts the updater's window so that the end of the check that posted the
// notice does not end the window too. The program must still be one at Open (a package upgrade
// may have removed it since the check started); it is started detached, with no arguments, never
// through a shell, and then moved into a transient scope of its own when a service manager is on
// the bus (TransientScope). Where the scope cannot be made the window stays in the check's control
// group, where systemd kills what is left when the check ends: the check then waits until the
// window has ended.
//
// Run() reports once through its callback, from the event loop of the calling thread (at once
// when nothing was started): 0 when the window was started, 1 when it could not be, after one
// plain line naming the program on err and in the session log. A scope that could not be made is
// told the same way and is no failure of the start.
#include "app/TransientScope.h"
#include "platform/Descriptor.h"

#include <QDBusConnection>
#include <QSocketNotifier>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

class WindowStart {
public:
    WindowStart(QDBusConnection bus, std::ostream& err);

    void Run(const std::string& program, std::function<void(int status)> onEnd);

private:
    void ScopeEnded(ScopeOutcome outcome, const std::string& reason);
    void AwaitWindowEnd();
    void Say(const std::string& line);
    void Finish(int status);

    std::ostream& m_err;
    TransientScope m_scope;
    std::string m_program;
    platform::Descriptor m_window;
    std::unique_ptr<QSocketNotifier> m_windowEnded;
    std::function<void(int)> m_onEnd;
};
