#pragma once
// Basic helpers of the suite: key state, a file-size query, and three values filled once at
// start-up (the time separator, the current year for the footer, the start-up trace).
#include <cstdint>
#include <string>

// ':' or '.', from the long time format at start-up; used for first-run default times.
extern char TimeSep;
// Characters 7 to 10 of today's date in the short date format (the year for day.month.year).
extern std::string CurrentYear;
// "LOGSTRING: " followed by the start and stop marks of the shared units; logged at exit.
extern std::string StartupTrace;

// Whether either Ctrl (Shift) key is held, from the platform's key state.
bool CtrlKeyDown();
bool ShiftKeyDown();

// Size of the first entry matching Name (wildcards allowed), as the low 32 bits read as a
// signed number; -1 when nothing matches.
std::int32_t FileSizeByName(const std::string& Name);

// The current date and time as the date-and-time text of the user's formats.
std::string NowText();

// Unit start (first of the shared units) and stop (last); stop clears the three values, and a
// start after a stop begins the trace anew with "LOGSTRING: ".
void StartBasicHelpers();
void StopBasicHelpers();
