#include "runtime/textfil.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/TextCodec.h"
#include "platform/UiServices.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int NotOpenForWriting = 105;
constexpr const char* LineEnd = "\r\n";

std::string CachedLogFileName;

std::vector<std::string>& EnsureSessionLog() {
    if (!SessionLog) SessionLog = std::make_unique<std::vector<std::string>>();
    return *SessionLog;
}

std::string ProgramLogName() {
    std::filesystem::path name = std::filesystem::path(platform::ExecutablePath()).filename();
    return name.replace_extension(".log").string();
}

// Splits on LF and drops a CR before it; a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text) {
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

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + LineEnd;
    return text;
}

// mkstemp makes the file private; the replacement should look like the file it replaces, or
// like any newly created file.
void TakeModeOfTarget(int descriptor, const std::string& target) {
    struct stat info {};
    const bool regular = lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    fchmod(descriptor, regular ? info.st_mode & 07777 : platform::NewFileMode());
}

void ShowCreateFailure(const std::string& fileName, int code) {
    platform::Ui().ShowMessage(
        "Feil under oppretting av ny fil: " + fileName + "  (" + std::to_string(code) + ")", "FEIL");
}

// Abandons the temporary file; the named file stays as it was.
void DiscardTextFile(TTextFile& file) {
    if (file.Descriptor >= 0) close(file.Descriptor);
    if (!file.TempName.empty()) unlink(file.TempName.c_str());
    file.Descriptor = -1;
    file.TempName.clear();
}

void SaveSessionLog() {
    // The program must end even when the log cannot be written (e.g. its folder is gone).
    try {
        platform::WriteFileAtomically(LogFileName(), platform::Utf8ToNarrow(JoinLines(*SessionLog)));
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
    if (!LogToFileFlag) return -1;
    // The install option logs before the start-up has made the list.
    EnsureSessionLog().push_back(NowText() + " " + text);
    return 0;
}

void ClearLog() {
    const std::string line = NowText() + " LOGGFIL TØMT (TextFile.ClearLog).";
    EnsureSessionLog().assign(1, line);

    const std::string fileName = LogFileName();
    TTextFile file;
    if (CreateTextFile(file, fileName) != 0) return; // the box has told the user; start-up goes on
    int code = WriteTextLine(file, line);
    if (code != 0) {
        DiscardTextFile(file);
    } else {
        code = CloseTextFile(file);
    }
    if (code != 0) ShowCreateFailure(fileName, code);
}

std::string LogFileName() {
    if (CachedLogFileName.empty()) CachedLogFileName = GetFolder("log") + ProgramLogName();
    return CachedLogFileName;
}

int CreateTextFile(TTextFile& file, const std::string& fileName) {
    DiscardTextFile(file);
    file.FileName = fileName;
    std::string temporary = fileName + ".XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        const int code = errno;
        ShowCreateFailure(fileName, code);
        return code;
    }
    TakeModeOfTarget(descriptor, fileName);
    file.Descriptor = descriptor;
    file.TempName = temporary;
    return 0;
}

int WriteTextLine(TTextFile& file, const std::string& text) {
    if (file.Descriptor < 0) return NotOpenForWriting;
    return platform::WriteAllBytes(file.Descriptor, platform::Utf8ToNarrow(text) + LineEnd);
}

int CloseTextFile(TTextFile& file) {
    if (file.Descriptor < 0) return NotOpenForWriting;
    int code = fsync(file.Descriptor) == 0 ? 0 : errno;
    if (close(file.Descriptor) != 0 && code == 0) code = errno;
    file.Descriptor = -1;
    if (code == 0 && std::rename(file.TempName.c_str(), file.FileName.c_str()) != 0) code = errno;
    if (code != 0) {
        DiscardTextFile(file);
        return code;
    }
    file.TempName.clear();
    const std::string folder = std::filesystem::path(file.FileName).parent_path().string();
    platform::SyncFolder(folder.empty() ? "." : folder);
    return 0;
}

void CreateSessionLog() {
    SessionLog = std::make_unique<std::vector<std::string>>();
}

void LoadSessionLogFile() {
    const auto bytes = platform::ReadWholeFile(LogFileName());
    if (!bytes) return;
    EnsureSessionLog() = SplitLines(platform::NarrowToUtf8(*bytes));
}

void StopSessionLog() {
    if (LogToFileFlag) {
        LogProc(StartupTrace);
        SaveSessionLog();
    }
    SessionLog.reset();
    ForgetLogFileName();
}

void ForgetLogFileName() {
    CachedLogFileName.clear();
}
