#pragma once
// A polite request to end the program from outside: SIGTERM, as a desktop session that ends, a
// service manager or `kill` sends it, SIGINT, as Ctrl-C in the terminal that started it, and, for a
// command that notes requests itself, SIGHUP, as a terminal that closes. Without a handler the
// process would die where it stands: the updater would lose the settings and the session log of
// the run, the maker's tool would leave its temporary files and could not say what it left.
#include <functional>

namespace platform {

// From now on a SIGTERM or SIGINT runs handler from the event loop (never inside the signal), so the
// program can end through its normal shut-down. A null handler gives both signals back their default:
// the process ends at once. Requests that arrive together run the handler once. The handler
// must not remove itself.
void OnEndRequest(std::function<void()> handler);

// For a program without an event loop: while an object of this class lives, SIGINT, SIGTERM and
// SIGHUP end nothing by themselves. The first one is noted (EndRequested() names it), and a
// blocking call under way (a read, a wait for a child) returns early with EINTR, so the program
// sees it, puts things back as they were and ends with EndStatus(). The handlers in place before
// are put back when the object ends. One at a time.
class EndRequestNote {
public:
    EndRequestNote();
    ~EndRequestNote();
    EndRequestNote(const EndRequestNote&) = delete;
    EndRequestNote& operator=(const EndRequestNote&) = delete;
};
// The signal of the first end request noted since the EndRequestNote was made; 0 when none.
int EndRequested();
// The exit status a shell gives a command that the signal ended: 128 and its number (130 for
// Ctrl-C, 143 for SIGTERM).
int EndStatus(int signal);

} // namespace platform
