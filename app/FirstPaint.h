#pragma once
// Work that waits for a window to be on screen, and the milestones a benchmark reads.
#include <chrono>
#include <functional>

class QWidget;

// Runs then once, from the event loop, after window's next paint has reached the screen; or after
// fallback when no paint comes (a window that starts minimised is never painted).
void AfterNextPaint(QWidget& window, std::function<void()> then, std::chrono::milliseconds fallback);

// With HENTRA_MILESTONES set in the environment, writes "hentraEn milestone NAME SECONDS" to
// standard error, SECONDS being Unix time with microseconds (as bash's EPOCHREALTIME); else nothing.
bool MilestonesWanted();
void Milestone(const char* name);
