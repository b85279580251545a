#pragma once
// The application object's service that the download code asks for: the request to end the
// program with an exit status.

// Asks the program to end once the current handler returns; status becomes its exit status.
// Works also before the message loop runs (a start-up download in the first show).
void ApplicationTerminate(int status = 0);
bool ApplicationTerminated();
int ApplicationExitStatus();
// Forgets a terminate request (tests that run several starts in one process).
void ResetApplicationTerminate();
