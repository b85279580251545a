#pragma once
// The session log: time-stamped lines kept in memory (SessionLog), loaded whole from the log file
// at start and written back whole, atomically, at exit when logging is on. Every unit logs
// through LogProc. Also the two text-file helpers the log uses to start a fresh file.
#include <memory>
#include <string>
#include <vector>

// The log's lines, oldest first; null until the start-up creates it.
extern std::unique_ptr<std::vector<std::string>> SessionLog;
extern bool LogToFileFlag;
extern bool VerboseFlag;

// Adds "<date> <time> " + text; -1 when logging is off (nothing changes), 0 when added.
int LogLine(const std::string& text);
using TLogProc = int (*)(const std::string& text);
extern TLogProc LogProc;

// Starts the file anew with one "LOGGFIL TØMT" line, also while logging is off.
void ClearLog();
// GetFolder("log") + the program's file name with ".log"; fixed by the first call.
std::string LogFileName();

// A text file being written: lines go to a temporary file beside it that replaces the named
// file when it is closed, so a reader never sees half a file.
struct TTextFile {
    std::string FileName;
    std::string TempName;
    int Descriptor = -1;
};
// Creates (or empties) the file for writing. 0 on success, else the operating system's error
// code after showing "Feil under oppretting av ny fil: ..." in a box captioned "FEIL".
int CreateTextFile(TTextFile& file, const std::string& fileName);
// Writes the text in the narrow character set and CR LF. 0, or 105 when the file is not open.
int WriteTextLine(TTextFile& file, const std::string& text);
// Finishes the file (replacing the named one); 0 or the error code.
int CloseTextFile(TTextFile& file);

// Start-up steps of the shared runtime: an empty list, then the whole file at LogFileName.
void CreateSessionLog();
void LoadSessionLogFile();

// Unit stop: logs StartupTrace and saves the list when logging is on; frees the list and
// forgets the cached path.
void StopSessionLog();

// Forgets the cached log path, for a new run in the same process.
void ForgetLogFileName();
