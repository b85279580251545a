#include "dialogs/Application.h"

#include <QApplication>

namespace {

bool Terminated = false;
int ExitStatus = 0;

} // namespace

void ProcessMessages() { QApplication::processEvents(QEventLoop::AllEvents); }

// QCoreApplication::quit() before exec() is forgotten when exec() starts, so the request is also
// kept here for the entry routine to see.
void ApplicationTerminate(int status) {
    Terminated = true;
    ExitStatus = status;
    QCoreApplication::exit(status);
}

bool ApplicationTerminated() { return Terminated; }

int ApplicationExitStatus() { return ExitStatus; }

void ResetApplicationTerminate() {
    Terminated = false;
    ExitStatus = 0;
}
