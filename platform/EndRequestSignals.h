#pragma once
// What the two ways of taking end requests share (EndRequest.cpp and EndRequestLoop.cpp): the one
// signal handler, which notes the first request and, while the event loop watches it, writes a
// byte into EndRequestPipe; and the setting of a signal's disposition. Inside platform only.
#include <csignal>
#include <cstddef>

namespace platform {

extern int EndRequestPipe; // the write end the event loop watches; -1 when none
extern "C" void NoteEndRequest(int signal);
// Gives each of the signals the action (with SA_RESTART when restart), the dispositions before
// into before[i] when it is not null.
void SetEndDisposition(const int* signals, std::size_t count, void (*action)(int), bool restart,
                       struct sigaction* before);

} // namespace platform
