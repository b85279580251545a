#pragma once
// A polite request to end the program from outside: SIGTERM, as a desktop session that ends, a
// service manager or `kill` sends it, and SIGINT, as Ctrl-C in the terminal that started it. Without a
// handler the process would die where it stands, and the settings and the session log of the run would be
// lost.
#include <functional>

namespace platform {

// From now on a SIGTERM or SIGINT runs handler from the event loop (never inside the signal), so the
// program can end through its normal shut-down. A null handler gives both signals back their default:
// the process ends at once. Requests that arrive together run the handler once. The handler
// must not remove itself.
void OnEndRequest(std::function<void()> handler);

} // namespace platform
