#include "platform/EndRequest.h"

#include "platform/EndRequestSignals.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <unistd.h>

namespace platform {
namespace {

// The signal writes one byte into a pipe (all it may safely do); the event loop watches the
// other end and runs the handler.
int ReadEnd = -1;
std::unique_ptr<QSocketNotifier> Watch;
std::function<void()> Handler;
constexpr int Asked[] = {SIGTERM, SIGINT};

void Uninstall() {
    if (ReadEnd < 0) return;
    SetEndDisposition(Asked, std::size(Asked), SIG_DFL, true, nullptr);
    Watch.reset();
    close(ReadEnd);
    close(EndRequestPipe);
    ReadEnd = EndRequestPipe = -1;
}

void Drain() {
    char bytes[64];
    bool asked = false;
    while (read(ReadEnd, bytes, sizeof bytes) > 0)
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
    if (ReadEnd >= 0) return;
    int ends[2];
    // Close-on-exec: the programs we start must not inherit either end.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    ReadEnd = ends[0];
    EndRequestPipe = ends[1];
    Watch = std::make_unique<QSocketNotifier>(ReadEnd, QSocketNotifier::Read);
    QObject::connect(Watch.get(), &QSocketNotifier::activated, [] { Drain(); });
    SetEndDisposition(Asked, std::size(Asked), NoteEndRequest, true, nullptr);
}

} // namespace platform
