#include "platform/EndRequest.h"

#include "platform/EndRequestSignals.h"

#include <cerrno>
#include <csignal>
#include <iterator>
#include <unistd.h>

namespace platform {
namespace {

volatile std::sig_atomic_t FirstRequest = 0;
constexpr int Noted[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction Before[std::size(Noted)];

} // namespace

int EndRequestPipe = -1;

extern "C" void NoteEndRequest(int signal) {
    const int saved = errno;
    if (FirstRequest == 0) FirstRequest = signal;
    if (EndRequestPipe >= 0) {
        const char byte = 1;
        // A full pipe already holds a request that is still to be handled.
        [[maybe_unused]] const ssize_t written = write(EndRequestPipe, &byte, 1);
    }
    errno = saved;
}

void SetEndDisposition(const int* signals, std::size_t count, void (*action)(int), bool restart,
                       struct sigaction* before) {
    struct sigaction disposition {};
    disposition.sa_handler = action;
    sigemptyset(&disposition.sa_mask);
    disposition.sa_flags = restart ? SA_RESTART : 0;
    for (std::size_t i = 0; i < count; ++i)
        sigaction(signals[i], &disposition, before != nullptr ? &before[i] : nullptr);
}

EndRequestNote::EndRequestNote() {
    FirstRequest = 0;
    // No SA_RESTART: a read at a prompt or a wait for a child must see the request.
    SetEndDisposition(Noted, std::size(Noted), NoteEndRequest, false, Before);
}

EndRequestNote::~EndRequestNote() {
    for (std::size_t i = 0; i < std::size(Noted); ++i)
        sigaction(Noted[i], &Before[i], nullptr);
}

int EndRequested() {
    return FirstRequest;
}

int EndStatus(int signal) {
    return 128 + signal;
}

} // namespace platform
