#include "platform/EndRequest.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

// The signal writes one byte into a pipe (all it may safely do); the event loop watches the
// other end and runs the handler.
int Pipe[2] = {-1, -1};
std::unique_ptr<QSocketNotifier> Watch;
std::function<void()> Handler;

extern "C" void NoteEndRequest(int /*signal*/) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request that is still to be handled.
    [[maybe_unused]] const ssize_t written = write(Pipe[1], &byte, 1);
    errno = saved;
}

void SetDisposition(void (*action)(int)) {
    struct sigaction disposition {};
    disposition.sa_handler = action;
    sigemptyset(&disposition.sa_mask);
    disposition.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &disposition, nullptr);
    sigaction(SIGINT, &disposition, nullptr);
}

void Uninstall() {
    if (Pipe[0] < 0) return;
    SetDisposition(SIG_DFL);
    Watch.reset();
    close(Pipe[0]);
    close(Pipe[1]);
    Pipe[0] = Pipe[1] = -1;
}

void Drain() {
    char bytes[64];
    bool asked = false;
    while (read(Pipe[0], bytes, sizeof bytes) > 0)
        asked = true;
    if (asked && Handler) Handler();
}

} // namespace

void OnEndRequest(std::function<void()> handler) {
    Handler = std::move(handler);
    if (!Handler) {
        Uninstall();
        return;
    }
    if (Pipe[0] >= 0) return;
    // Close-on-exec: the programs we start must not inherit either end.
    if (pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Pipe[0] = Pipe[1] = -1;
        return;
    }
    Watch = std::make_unique<QSocketNotifier>(Pipe[0], QSocketNotifier::Read);
    QObject::connect(Watch.get(), &QSocketNotifier::activated, [] { Drain(); });
    SetDisposition(NoteEndRequest);
}

} // namespace platform
