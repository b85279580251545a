#include "dialogs/Application.h"

#include <QApplication>
#include <QThread>

namespace {

bool Terminated = false;
int ExitStatus = 0;

} // namespace

// The request is kept here for the entry routine, which looks before it starts the message loop.
// Only a running loop is told to end: an exit() without one would make every later modal run
// end at once, before it shows anything.
void ApplicationTerminate(int status) {
    Terminated = true;
    ExitStatus = status;
    if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(status);
}

bool ApplicationTerminated() {
    return Terminated;
}

int ApplicationExitStatus() {
    return ExitStatus;
}

void ResetApplicationTerminate() {
    Terminated = false;
    ExitStatus = 0;
}
