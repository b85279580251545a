#pragma once
// The application object's services that windows and the download code ask for: pumping the
// message queue during a transfer, and the request to end the program with an exit status.

// Handles every pending window message (repaints, clicks) and returns.
void ProcessMessages();

// Asks the program to end once the current handler returns; status becomes its exit status.
// Works also before the message loop runs (a start-up download in the first show).
void ApplicationTerminate(int status = 0);
bool ApplicationTerminated();
int ApplicationExitStatus();
// Forgets a terminate request (tests that run several starts in one process).
void ResetApplicationTerminate();
