/*
 * Keeps the session log as time-stamped lines in memory and moves them to and from one file, named
 * from the log folder and the program's name. LogLine appends while logging is on. The start-up
 * creates the list, hands over the folder, may clear the file and loads it. StopSessionLog logs
 * the start-up trace and writes the whole list back through an atomic replace.
 */
#include "runtime/textfil.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/TextCodec.h"
#include "platform/UiServices.h"
#include "runtime/vt_basic.h"

#include <exception>
#include <filesystem>
#include <iostream>

namespace {

constexpr int NotOpenForWriting = 105;
constexpr const char* LineEnd = "\r\n";

// The folder handed over at start-up, ending in '/'; empty while there is none.
std::string LogFolder;

// Makes the list on first use, so LogLine and ClearLog work before CreateSessionLog has run.
std::vector<std::string>& EnsureSessionLog() {
    if (!SessionLog) SessionLog = std::make_unique<std::vector<std::string>>();
    return *SessionLog;
}

std::string ProgramLogName() {
    // Only the executable's file name counts, with its extension swapped: a path ending in
    // "Ledv11.exe" gives "Ledv11.log".
    std::filesystem::path name = std::filesystem::path(platform::ExecutablePath()).filename();
    return name.replace_extension(".log").string();
}

// Splits on LF and drops a CR before it; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text) {
    // Text "a", CR, LF, "b", CR, LF gives the lines "a" and "b"; "a", LF, LF, "b" keeps the empty
    // middle line; empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Every line, the last one too, ends in CR LF, so SplitLines reads back the same lines.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + LineEnd;
    return text;
}

void ShowCreateFailure(const std::string& fileName, int code) {
    platform::Ui().ShowMessage(
        "Feil under oppretting av ny fil: " + fileName + "  (" + std::to_string(code) + ")", "FEIL");
}

void SaveSessionLog() {
    const std::string fileName = LogFileName();
    if (fileName.empty()) return;
    // The program must end even when the log cannot be written (e.g. its folder is gone).
    try {
        platform::WriteFileAtomically(fileName, platform::Utf8ToNarrow(JoinLines(*SessionLog)));
    } catch (const std::exception& error) {
        std::cerr << "FEIL: kan ikke lagre loggfilen: " << error.what() << '\n';
    }
}

} // namespace

constinit std::unique_ptr<std::vector<std::string>> SessionLog;
constinit bool LogToFileFlag = false;
constinit bool VerboseFlag = false;
constinit TLogProc LogProc = LogLine;

int LogLine(const std::string& text) {
    // With logging off nothing is kept, not even in memory.
    if (!LogToFileFlag) return -1;
    // The install option logs before the start-up has made the list.
    EnsureSessionLog().push_back(NowText() + " " + text);
    return 0;
}

void ClearLog() {
    const std::string line = NowText() + " LOGGFIL TØMT (TextFile.ClearLog).";
    // The list is cut to this one line even when there is no file to write.
    EnsureSessionLog().assign(1, line);

    const std::string fileName = LogFileName();
    if (fileName.empty()) return;
    TTextFile file;
    if (CreateTextFile(file, fileName) != 0) return; // the box has told the user; start-up goes on
    int code = WriteTextLine(file, line);
    if (code == 0) code = CloseTextFile(file);
    if (code != 0) {
        // Drops the temporary file, so the named file keeps what it had.
        file.Writer.Abandon();
        ShowCreateFailure(fileName, code);
    }
}

void SetLogFolder(const std::string& folder) {
    // An empty folder stays empty, which keeps LogFileName empty.
    LogFolder = folder.empty() || folder.back() == '/' ? folder : folder + '/';
}

std::string LogFileName() {
    return LogFolder.empty() ? std::string() : LogFolder + ProgramLogName();
}

int CreateTextFile(TTextFile& file, const std::string& fileName) {
    // The name is kept even when the file cannot be begun.
    file.FileName = fileName;
    const int code = file.Writer.Begin(fileName);
    if (code != 0) ShowCreateFailure(fileName, code);
    return code;
}

int WriteTextLine(TTextFile& file, const std::string& text) {
    if (!file.Writer.Active()) return NotOpenForWriting;
    return file.Writer.Write(platform::Utf8ToNarrow(text) + LineEnd);
}

int CloseTextFile(TTextFile& file) {
    if (!file.Writer.Active()) return NotOpenForWriting;
    return file.Writer.Commit();
}

void CreateSessionLog() {
    SessionLog = std::make_unique<std::vector<std::string>>();
}

void LoadSessionLogFile() {
    const std::string fileName = LogFileName();
    if (fileName.empty()) return;
    const auto bytes = platform::ReadWholeFile(fileName);
    if (!bytes) return;
    // Replaces the whole list, so anything logged since CreateSessionLog is dropped; a missing or
    // unreadable file leaves the list as it is.
    EnsureSessionLog() = SplitLines(platform::NarrowToUtf8(*bytes));
}

void StopSessionLog() {
    if (LogToFileFlag) {
        // The trace is logged before the save so that it reaches the file.
        LogProc(StartupTrace);
        SaveSessionLog();
    }
    SessionLog.reset();
    // With the folder forgotten, a later list has no file until the next start hands a folder
    // over.
    ForgetLogFileName();
}

void ForgetLogFileName() {
    LogFolder.clear();
}
