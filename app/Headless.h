#pragma once
// The runs without a window, for scripts and administrators: --status prints the statuses of the
// catalogue programs, --update downloads. Both start the units as the window's run does, read the
// same folder (the programs folder of an installed copy, the folder beside a copy that is not;
// --update makes it the working folder and downloads there) and ask the server exactly as the
// window's refresh does, in the folder every run starts with (the 64-bit one): the folder's signed
// catalogue first, a HEAD for each present program it does not answer. No display is needed: the
// application is a QCoreApplication, and what the download code would show in a message box goes
// to standard error. SIGINT or SIGTERM ends the run with status 1: a running download is
// cancelled and its old file stays as it was. With --notify a desktop notice follows the run, its
// failure told on standard error, the exit status the same: for --status the versions no notice
// has named yet and a weekly reminder (NoticeSchedule), for --update what was installed and what
// failed (UpdateNotice); none after an interruption or when the server could not be asked.
#include "app/CommandLine.h"

// Runs request (Status or Update) to its end and returns the exit status. The command line must be
// recorded (platform::SetCommandLine) first: the shared runtime reads its options there. The
// locale is the caller's to set (setlocale(LC_ALL, "")), before any thread starts.
int RunWithoutWindow(const CommandLineRequest& request, char* programName);
