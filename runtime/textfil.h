#pragma once
// The session log: time-stamped lines kept in memory (SessionLog), loaded whole from the log file
// at start and written back whole, atomically, at exit when logging is on. Every unit logs
// through LogProc. Also the text-file helpers the log uses to start a fresh file.
//
// Of the runtime it needs vt_basic alone: the shared runtime's start-up hands it the folder of its
// file (SetLogFolder), so naming the file reads or writes no settings.
#include "platform/AtomicFile.h"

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
// Names the folder of the log file (the data folder "log"); the start-up calls it before the
// log's file is first used. Until then the log has no file: nothing is loaded, cleared or saved.
void SetLogFolder(const std::string& folder);
// The folder handed over + the program's file name with ".log"; empty while there is no folder.
std::string LogFileName();

// A text file being written: lines go to a temporary file beside it that replaces the named
// file when it is closed, so a reader never sees half a file. A read-only file is not replaced.
struct TTextFile {
    std::string FileName;
    platform::AtomicFileWriter Writer;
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
// forgets the folder.
void StopSessionLog();

// Forgets the folder handed over, for a new run in the same process.
void ForgetLogFileName();
