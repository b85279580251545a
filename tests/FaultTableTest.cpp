// The real hentraEn, started the way a calling program starts it ("hentraEn NAME -f", or without
// "-f"), against a working folder and a server that misbehave. Whatever was planted at NAME.part,
// whatever the server answers (and however it signs), whatever characters the name holds and
// whatever stands between, the program ends in time with the status it documents, keeps the old
// file when it fails, writes nothing outside its working folder, asks the server only for the file
// it was given, and starts only what it should.
//
// HENTRA_BINARY in the environment runs another build of the program than the one built beside
// this test (an older one, to see which faults it has).
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/SilentPort.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Fault = ServedFile::Fault;

constexpr int RunLimitSeconds = 30;
constexpr std::time_t ServerTime = 1713188700; // 15 April 2024, 13:45 UTC
constexpr std::time_t SignedAt = 1700000000;   // 14 November 2023
constexpr std::time_t FarFuture = 4102444800;  // 1 January 2100
constexpr std::time_t OneDay = 24 * 60 * 60;
// A download server whose name resolves nowhere: only a proxy can reach it.
const std::string Mirror = "http://mirror.hentraen.test";

// ---- Running the program ---------------------------------------------------------------------

std::string Binary() {
    const char* chosen = std::getenv("HENTRA_BINARY");
    return chosen && *chosen ? chosen : HENTRA_BINARY;
}

std::string Exited(int status) {
    return "exit status " + std::to_string(status);
}

// How a child ended, as the failure messages show it.
std::string Ending(int status) {
    if (WIFEXITED(status)) return Exited(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    return "ended with wait status " + std::to_string(status);
}

struct Limits {
    rlim_t FileSize = RLIM_INFINITY;
};

// A signal sent to the program once something has happened (the server was asked for a file).
struct Interruption {
    int Signal = 0;
    std::function<bool()> When;
};

// Waits until the child ends, at most RunLimitSeconds; false when it is still running. The
// interruption's signal goes to the child once its condition holds.
bool AwaitEnd(pid_t child, const Interruption& interruption) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (handle < 0) return false;
    pollfd wait{handle, POLLIN, 0};
    bool sent = interruption.Signal == 0;
    const std::time_t until = std::time(nullptr) + RunLimitSeconds;
    int ready = 0;
    while (ready == 0 && std::time(nullptr) < until) {
        if (!sent && interruption.When()) sent = kill(child, interruption.Signal) == 0;
        ready = poll(&wait, 1, sent ? 1000 : 20);
        if (ready < 0 && errno == EINTR) ready = 0;
    }
    close(handle);
    return ready > 0;
}

// This process's environment with the "NAME=value" entries of extra put in, replacing any of the
// same names.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string entry = *at;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(extra.begin(), extra.end(),
                         [&](const std::string& e) { return e.starts_with(name); }))
            entries.push_back(entry);
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs the program binary with arguments in folder, with the extra environment entries, standard
// output and error into files, and returns how it ended; one that runs longer than RunLimitSeconds
// is killed.
std::string RunProgram(const std::string& binary, const std::vector<std::string>& arguments,
                       const std::string& folder, const std::string& outFile, const std::string& errFile,
                       Limits limits, const std::vector<std::string>& environment,
                       const Interruption& interruption = {}) {
    std::vector<std::string> words{binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = ChildEnvironment(environment);
    const std::vector<char*> argv = Pointers(words);
    const std::vector<char*> envp = Pointers(variables);
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2]; // the child's errno when it could not start the program; closed by its exec
    if (out < 0 || err < 0 || in < 0 || pipe2(report, O_CLOEXEC) != 0)
        return std::string("cannot prepare the run: ") + std::strerror(errno);

    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here on: the test server's threads live on in the parent.
        const rlimit size{limits.FileSize, limits.FileSize};
        if (chdir(folder.c_str()) == 0 && dup2(in, 0) >= 0 && dup2(out, 1) >= 0 && dup2(err, 2) >= 0 &&
            setrlimit(RLIMIT_FSIZE, &size) == 0) {
            // No test server socket or launcher FIFO may live on in the program.
            syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
            execve(binary.c_str(), argv.data(), envp.data());
        }
        const int error = errno;
        [[maybe_unused]] const auto written = write(report[1], &error, sizeof error);
        _exit(127);
    }
    for (const int handle : {in, out, err, report[1]})
        close(handle);
    if (child < 0) return std::string("fork failed: ") + std::strerror(errno);
    int startError = 0;
    const bool started = read(report[0], &startError, sizeof startError) != sizeof startError;
    close(report[0]);

    const bool ended = AwaitEnd(child, interruption);
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!started) return "cannot start " + binary + ": " + std::strerror(startError);
    if (!ended) return "still running after " + std::to_string(RunLimitSeconds) + " s (killed)";
    return Ending(status);
}

// ---- Looking at folders ----------------------------------------------------------------------

// Bytes as a failure message can show them: the size, a hash and how they begin.
std::string Summary(const std::string& bytes) {
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes)) +
           ", \"" + bytes.substr(0, 24) + (bytes.size() > 24 ? "...\"" : "\"");
}

// One line per entry of a tree, without following links: kind, owner, permissions, modification
// time, and the bytes of a file or the target of a link. A FIFO is never opened.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> entries;
    const auto describe = [](const fs::path& path) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) return std::string("missing");
        std::string line = std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid) + " mode " +
                           std::to_string(info.st_mode) + " mtime " + std::to_string(info.st_mtim.tv_sec) +
                           "." + std::to_string(info.st_mtim.tv_nsec);
        if (S_ISREG(info.st_mode)) return "file " + line + " " + Summary(TempWorld::ReadFile(path.string()));
        if (S_ISLNK(info.st_mode)) return "link " + line + " -> " + fs::read_symlink(path).string();
        if (S_ISDIR(info.st_mode)) return "folder " + line;
        return "other " + line;
    };
    entries["."] = describe(root);
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        entries[fs::relative(it->path(), root).string()] = describe(it->path());
    return entries;
}

std::string Kind(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "nothing";
    if (S_ISREG(info.st_mode)) return "a regular file";
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    return "something else";
}

// Percent escapes with upper-case digits, so "%3f" and "%3F" compare equal.
std::string UpperEscapes(std::string target) {
    const auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    for (std::size_t at = 0; at + 2 < target.size(); ++at)
        if (target[at] == '%') {
            target[at + 1] = upper(target[at + 1]);
            target[at + 2] = upper(target[at + 2]);
        }
    return target;
}

// What the status refresh may ask about: one file right in the program folder.
// The refresh may also ask for the folder's catalogue and its key list, each with its signature.
bool IsFolderSideFile(const std::string& path) {
    for (const char* name : {"/ftp/64/catalogue.txt", "/ftp/64/keys.txt"})
        if (path == name || path == name + std::string(".minisig")) return true;
    return false;
}

bool OneFileIn64BitFolder(const std::string& path) {
    const std::string folder = "/ftp/64/";
    if (!path.starts_with(folder)) return false;
    const std::string name = path.substr(folder.size());
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// A body that no fragment or other file of the test repeats by chance.
std::string BodyFor(const std::string& name, std::size_t size) {
    std::string body = "served " + name + "\n";
    for (std::size_t i = body.size(); i < size; ++i)
        body += static_cast<char>('A' + (i * 7 + i / 251) % 26);
    body.resize(size);
    return body;
}

// Where each start pointed, from the launcher's "folder|argument" records: the file the argument
// names from that folder ("NAME", "./NAME" and the absolute path are the same file), or the
// argument itself when a program would read it as an option.
std::vector<std::string> StartedFiles(const std::vector<std::string>& launches) {
    std::vector<std::string> files;
    for (const std::string& line : launches) {
        const std::size_t bar = line.find('|');
        const std::string argument = bar == std::string::npos ? "" : line.substr(bar + 1);
        files.push_back(argument.starts_with('-')
                            ? "the option " + argument
                            : (fs::path(line.substr(0, bar)) / argument).lexically_normal().string());
    }
    return files;
}

// The signing time a settings text records for a file: the value of the key in [SIGNATURES]
// that holds name; empty when there is none.
std::string SignatureRecord(const std::string& settings, const std::string& name) {
    std::istringstream lines(settings);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with('[')) inside = line == "[SIGNATURES]";
        const std::size_t equals = line.find('=');
        if (inside && equals != std::string::npos && line.substr(0, equals).find(name) != std::string::npos)
            return line.substr(equals + 1);
    }
    return {};
}

// ---- The table -------------------------------------------------------------------------------

enum class Outcome {
    Installed, // exit 0; NAME is a fresh regular file with the served bytes, dated as the rule
               // says; NAME is started
    Current,   // exit 0; no GET; NAME exactly as it was; NAME is started
    Kept,      // exit 1 with "Error downloading: "; the old NAME as it was and started, or, with
               // no old NAME, nothing there and nothing started
    Refused,   // exit 1 with "Error downloading: "; no transfer, no .part file, nothing started
    Ended,     // ended from outside before NAME was in place: exit 1, the old NAME as it was,
               // nothing started
};

// What stands at NAME before the run.
enum class Local {
    Older,   // an old copy of another size
    None,    // nothing
    Current, // the server's bytes, dated as the server's copy
};

// How the server signs NAME; the settings then trust the maker's key.
struct Signing {
    const char* Folder = nullptr; // the trusted comment says "file:" + Folder + NAME; none: unsigned
    std::time_t At = SignedAt;    // its "timestamp:"
    bool TwinKeyFirst = false;    // a trusted key with the maker's key id but other key bytes comes first
    bool Trickles = false;        // NAME.minisig comes one byte a second
};

struct Paths {
    std::string Part;    // the working folder's NAME.part
    std::string Outside; // a folder beside the working folder, holding "victim"
};

struct Row {
    const char* Label;
    std::string Name; // the first argument
    Outcome Expected;
    Fault Served = Fault::None;
    void (*Plant)(const Paths&) = nullptr; // puts something at NAME.part before the run
    bool PlantedStays = false;             // and it must be untouched afterwards
    bool NeedsRoot = false;                // the planting gives a file to another user
    std::string Target = {};               // the request target of the transfer, when not /ftp/64/NAME
    std::size_t BodySize = 64 * 1024;
    Limits Child = {};
    std::vector<std::string> Arguments = {"-f"}; // after the name
    Local Before = Local::Older;
    std::int64_t HeadLength = -1;      // a HEAD announces this length instead, when >= 0
    std::time_t Modified = ServerTime; // the server's Last-Modified
    Signing Signed = {};
    bool SettingsReadOnly = false;      // the settings file has no write bit, which stops even root's saves
    std::string Settings = {};          // more lines of [STANDARD] ("KEY=value")
    bool NothingLeft = false;           // no NAME.part, nor its record, may stay after a failure
    std::chrono::milliseconds Delay{0}; // the server waits this long before answering NAME
    bool SlowCatalogue = false;         // the folder's catalogue comes after 20 s
    int Signal = 0;                     // sent to the program once the server was asked for...
    std::string SignalWhenAsked = {};   // ..."METHOD /path" (the first request for it)
    bool ThroughProxy = false;          // the download server is Mirror, reached through http_proxy
    bool PartRemoved = false;           // a failed transfer leaves no NAME.part nor its record
    std::string Reason = {};            // what the message says after "Error downloading: URL: " (its start)
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.Label;
}

void Check(bool done, const char* what) {
    if (!done) throw std::runtime_error(std::string("cannot plant: ") + what + ": " + std::strerror(errno));
}

// What can be waiting at NAME.part.
void LinkToVictim(const Paths& at) {
    Check(symlink((at.Outside + "/victim").c_str(), at.Part.c_str()) == 0, "symlink");
}
void LinkToNothingYet(const Paths& at) {
    Check(symlink((at.Outside + "/new-file").c_str(), at.Part.c_str()) == 0, "symlink");
}
void HardLinkToVictim(const Paths& at) {
    Check(link((at.Outside + "/victim").c_str(), at.Part.c_str()) == 0, "link");
}
void FifoWithoutReader(const Paths& at) {
    Check(mkfifo(at.Part.c_str(), 0644) == 0, "mkfifo");
}
// Another user may still hold it open and write into the program once it is installed.
void FileOfAnotherUser(const Paths& at) {
    TempWorld::WriteFile(at.Part, "prepared by someone else");
    Check(chown(at.Part.c_str(), 65534, 65534) == 0, "chown");
}
void FolderWithAFile(const Paths& at) {
    TempWorld::WriteFile(at.Part + "/inside.txt", "someone's file");
}
// Beside a part that a cut left, its version record: what a resume reads and rewrites.
void PartWithRecordLinkedToVictim(const Paths& at) {
    TempWorld::WriteFile(at.Part, "the first bytes");
    Check(symlink((at.Outside + "/victim").c_str(), (at.Part + ".version").c_str()) == 0, "symlink");
}
void PartWithRecordAFifo(const Paths& at) {
    TempWorld::WriteFile(at.Part, "the first bytes");
    Check(mkfifo((at.Part + ".version").c_str(), 0644) == 0, "mkfifo");
}

// The conditions of each row; what is checked follows from its outcome.
// clang-format off
const Row Rows[] = {
    // What waits at NAME.part.
    {.Label = "SymbolicLinkToAFileOutside", .Name = "link.bin", .Expected = Outcome::Installed,
     .Plant = LinkToVictim},
    {.Label = "DanglingSymbolicLinkOutside", .Name = "dangle.bin", .Expected = Outcome::Installed,
     .Plant = LinkToNothingYet},
    {.Label = "HardLinkToAFileOutside", .Name = "hard.bin", .Expected = Outcome::Installed,
     .Plant = HardLinkToVictim},
    {.Label = "FifoWithoutReader", .Name = "fifo.bin", .Expected = Outcome::Installed,
     .Plant = FifoWithoutReader},
    {.Label = "PartFileOfAnotherUser", .Name = "owned.bin", .Expected = Outcome::Installed,
     .Plant = FileOfAnotherUser, .NeedsRoot = true},
    {.Label = "FolderThatCannotBeRemoved", .Name = "folder.bin", .Expected = Outcome::Kept,
     .Plant = FolderWithAFile, .PlantedStays = true},
    {.Label = "VersionRecordLinkedOutside", .Name = "record.bin", .Expected = Outcome::Installed,
     .Plant = PartWithRecordLinkedToVictim},
    {.Label = "VersionRecordAFifo", .Name = "recfifo.bin", .Expected = Outcome::Installed,
     .Plant = PartWithRecordAFifo},

    // What the server answers. A body is whole only when a length says so, or its chunks end.
    {.Label = "NoContent", .Name = "nocontent.bin", .Expected = Outcome::Kept,
     .Served = Fault::NoContent},
    {.Label = "PartialContentUnasked", .Name = "partial.bin", .Expected = Outcome::Kept,
     .Served = Fault::PartialContent},
    {.Label = "RedirectWithoutLocation", .Name = "moved.bin", .Expected = Outcome::Kept,
     .Served = Fault::RedirectWithoutLocation},
    {.Label = "NoLengthFromHeadOrGet", .Name = "unsized.bin", .Expected = Outcome::Kept,
     .Served = Fault::NoLength, .Reason = "the server did not say how long the file is"},
    {.Label = "NoLengthClosedAfterTheHeaders", .Name = "closed.bin", .Expected = Outcome::Kept,
     .Served = Fault::NoLength, .BodySize = 0, .HeadLength = 3000},
    {.Label = "NoLengthClosedAfterAThird", .Name = "third.bin", .Expected = Outcome::Kept,
     .Served = Fault::NoLength, .BodySize = 1000, .HeadLength = 3000},
    {.Label = "NoLengthButAllTheHeadAnnounced", .Name = "whole.bin", .Expected = Outcome::Installed,
     .Served = Fault::NoLength, .BodySize = 3000, .HeadLength = 3000},
    {.Label = "ChunkedWithoutAnyLength", .Name = "chunked.bin", .Expected = Outcome::Installed,
     .Served = Fault::Chunked},
    {.Label = "ChunkedCutBeforeTheLastChunk", .Name = "cut.bin", .Expected = Outcome::Kept,
     .Served = Fault::ChunkedCut},
    {.Label = "Compressed", .Name = "gzip.bin", .Expected = Outcome::Kept,
     .Served = Fault::Compressed, .Reason = "the server sent the file compressed"},
    // A body that nothing gave a length for ends at MaxDownloadMB (the file size limit only keeps
    // a program without that bound from filling the disk).
    {.Label = "EndlessBodyThatNothingGaveALength", .Name = "endless.bin", .Expected = Outcome::Kept,
     .Served = Fault::ChunkedEndless, .Child = {.FileSize = 64 << 20}, .Settings = "MaxDownloadMB=2",
     .NothingLeft = true, .Reason = "the file is larger than 2 MB (MaxDownloadMB)"},
    {.Label = "DateInTheFarFuture", .Name = "future.bin", .Expected = Outcome::Installed,
     .Modified = FarFuture},

    // What stands at NAME, without "-f": a missing file is never current, and one that is
    // current is left alone even when the server gives no length.
    {.Label = "EmptyOnTheServerNoneHere", .Name = "empty.bin", .Expected = Outcome::Installed,
     .BodySize = 0, .Arguments = {}, .Before = Local::None},
    {.Label = "CurrentCopyAndAHeadWithoutLength", .Name = "current.bin", .Expected = Outcome::Current,
     .Served = Fault::Chunked, .Arguments = {}, .Before = Local::Current},
    // A failure with no old copy starts nothing: there is nothing to start.
    {.Label = "NotFoundNoneHere", .Name = "missing.bin", .Expected = Outcome::Kept,
     .Served = Fault::NotFound, .Before = Local::None},
    {.Label = "CutShortNoneHere", .Name = "short.bin", .Expected = Outcome::Kept,
     .Served = Fault::ShortBody, .Before = Local::None},

    // Signed downloads: the trusted comment names the file with its folder below the origin.
    {.Label = "SignedForItsFolder", .Name = "signed.bin", .Expected = Outcome::Installed,
     .Signed = {.Folder = "ftp/64/"}},
    {.Label = "SignedForThe32BitFolder", .Name = "thirtytwo.bin", .Expected = Outcome::Kept,
     .Signed = {.Folder = "ftp/"}, .Reason = "signed for another file"},
    {.Label = "SignedWithoutItsFolder", .Name = "bare.bin", .Expected = Outcome::Kept,
     .Signed = {.Folder = ""}, .Reason = "signed without its folder"},
    {.Label = "SignedInTheFuture", .Name = "ahead.bin", .Expected = Outcome::Kept,
     .Signed = {.Folder = "ftp/64/", .At = FarFuture}, .Reason = "signed in the future"},
    {.Label = "AnotherTrustedKeyWithTheSignersId", .Name = "twin.bin", .Expected = Outcome::Installed,
     .Signed = {.Folder = "ftp/64/", .TwinKeyFirst = true}},
    {.Label = "SigningTimeCannotBeRecorded", .Name = "unrecorded.bin", .Expected = Outcome::Kept,
     .Signed = {.Folder = "ftp/64/"}, .SettingsReadOnly = true,
     .Reason = "the signing time could not be recorded"},
    {.Label = "SignatureTricklesPastItsDeadline", .Name = "slowsig.bin", .Expected = Outcome::Kept,
     .Signed = {.Folder = "ftp/64/", .Trickles = true}, .Reason = "signature could not be fetched"},

    // What stands between: a proxy named by the environment.
    {.Label = "ThroughAProxyFromTheEnvironment", .Name = "proxied.bin", .Expected = Outcome::Installed,
     .ThroughProxy = true},

    // What the name holds.
    {.Label = "SpaceInName", .Name = "a b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%20b.bin"},
    {.Label = "HashInName", .Name = "a#b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%23b.bin"},
    {.Label = "QuestionMarkInName", .Name = "a?b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%3Fb.bin"},
    {.Label = "EmptyName", .Name = "", .Expected = Outcome::Refused},
    {.Label = "Dot", .Name = ".", .Expected = Outcome::Refused},
    {.Label = "DotDot", .Name = "..", .Expected = Outcome::Refused},
    // The command line is the program's own: names that Qt would take for its options.
    {.Label = "NameLikeAQtOption", .Name = "-reverse", .Expected = Outcome::Installed,
     .Arguments = {}, .Before = Local::None},
    {.Label = "NameLikeAQtOptionWithValue", .Name = "-platform", .Expected = Outcome::Installed,
     .Arguments = {}, .Before = Local::None},

    // Ended from outside while the start-up download waits: the caller has no new file.
    {.Label = "EndedWhileTheCatalogueIsAwaited", .Name = "early.bin", .Expected = Outcome::Ended,
     .SlowCatalogue = true, .Signal = SIGTERM, .SignalWhenAsked = "GET /ftp/64/catalogue.txt"},
    {.Label = "InterruptedWhileTheHeadIsAwaited", .Name = "asking.bin", .Expected = Outcome::Ended,
     .Arguments = {}, .Delay = std::chrono::seconds(20), .Signal = SIGINT,
     .SignalWhenAsked = "HEAD /ftp/64/asking.bin"},
    {.Label = "EndedDuringTheTransfer", .Name = "midway.bin", .Expected = Outcome::Ended,
     .Served = Fault::Trickle, .BodySize = 1 << 20, .Signal = SIGTERM, .SignalWhenAsked = "GET /ftp/64/midway.bin"},

    // The part that could not be written whole is given back, and the user reads why.
    {.Label = "FileSizeLimitBelowTheBody", .Name = "big.bin", .Expected = Outcome::Kept,
     .BodySize = 256 * 1024, .Child = {.FileSize = 64 * 1024}, .PartRemoved = true,
     .Reason = "not enough space on the disk for big.bin (needs 1 MB, "},
};
// clang-format on

// ---- The world of one row --------------------------------------------------------------------

// A file the server also has, at the name that a '#' or '?' left raw in the URL would cut the
// name down to; nobody may ever ask for it.
const std::string Decoy = "/ftp/64/a";

// The path a request asked for, also when it came to a proxy in absolute form.
std::string BelowMirror(const std::string& path) {
    return path.starts_with(Mirror) ? path.substr(Mirror.size()) : path;
}

// A request's target without its query: a '?' of a name is sent escaped, so the first one begins it.
std::string WithoutQuery(const std::string& target) {
    return target.substr(0, target.find('?'));
}
std::string QueryOf(const std::string& target) {
    const std::size_t at = target.find('?');
    return at == std::string::npos ? "" : target.substr(at);
}

// The snapshot slot of an instant: its minutes since 1970, divided by 5.
std::int64_t SlotAt(std::time_t instant) {
    return static_cast<std::int64_t>(instant) / 300;
}

std::string Header(const ReceivedRequest& request, const std::string& name) {
    const auto found = request.Headers.find(name);
    return found == request.Headers.end() ? "(none)" : found->second;
}

class FaultTableTest : public testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        fs::create_directories(outside);
        TempWorld::WriteFile(outside + "/victim", "the victim's own bytes");
        for (const char* folder : {"data", "config", "cache", "runtime"}) {
            const std::string path = world.Root + "/xdg/" + folder;
            fs::create_directories(path);
            fs::permissions(path, fs::perms::owner_all);
        }
        world.SetEnv("XDG_DATA_HOME", world.Root + "/xdg/data");
        world.SetEnv("XDG_CONFIG_HOME", world.Root + "/xdg/config");
        world.SetEnv("XDG_CACHE_HOME", world.Root + "/xdg/cache");
        world.SetEnv("XDG_RUNTIME_DIR", world.Root + "/xdg/runtime");
        world.SetEnv("QT_QPA_PLATFORM", "offscreen");
        if (GetParam().ThroughProxy) proxy.emplace();
        server.Serve(Decoy, {"the decoy at /ftp/64/a", ServerTime});
    }

    // The server and the signature as the row has them, the local copy, and the settings.
    void Prepare(const Row& row) {
        ServedFile served{body, row.Modified, row.Served};
        served.HeadLength = row.HeadLength;
        served.AnswerDelay = row.Delay;
        Serve(file, served);
        if (row.SlowCatalogue) {
            ServedFile catalogue{"hentraEn-catalogue 2\nfolder ftp/64/\n", ServerTime};
            catalogue.AnswerDelay = std::chrono::seconds(20);
            Serve("/ftp/64/catalogue.txt", catalogue);
        }
        std::string trusted;
        if (row.Signed.Folder) trusted = ServeSignature(row);
        if (row.Before == Local::Older) TempWorld::WriteFile(Work(row.Name), old);
        if (row.Before == Local::Current) {
            TempWorld::WriteFile(Work(row.Name), body);
            const timespec dates[2] = {{row.Modified, 0}, {row.Modified, 0}};
            Check(utimensat(AT_FDCWD, Work(row.Name).c_str(), dates, 0) == 0, "utimensat");
        }
        WriteSettings(trusted);
        if (row.SettingsReadOnly)
            fs::permissions(settings, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    void WriteSettings(const std::string& trustedKeys) {
        std::string text =
            "[STANDARD]\r\nDownloadServer=" + Origin() + "\r\nMakerWebSite=" + Origin() + "\r\n";
        if (!trustedKeys.empty()) text += "TrustedKeys=" + trustedKeys + "\r\n";
        if (!GetParam().Settings.empty()) text += GetParam().Settings + "\r\n";
        TempWorld::WriteFile(settings, text);
    }

    // Serves NAME.minisig as the maker signed it; returns what the TrustedKeys setting holds.
    std::string ServeSignature(const Row& row) {
        const MinisignKey maker = MakeMinisignKey(world.Root + "/maker");
        const std::string signing = world.Root + "/signing/" + row.Name;
        TempWorld::WriteFile(signing, body);
        ServedFile signature{
            MinisignSign(signing, maker, {"-t", TrustedComment(row.Signed.At, row.Signed.Folder + row.Name)}),
            ServerTime};
        if (row.Signed.Trickles) {
            signature.Failure = Fault::Trickle;
            signature.Piece = 1;
            signature.Pause = std::chrono::seconds(1);
        }
        Serve(file + ".minisig", signature);
        if (!row.Signed.TwinKeyFirst) return maker.Public;
        const MinisignKey other = MakeMinisignKey(world.Root + "/other");
        return KeyWithIdOf(maker.Public, other.Public) + " " + maker.Public;
    }

    TestServer& Answering() { return proxy ? *proxy : server; }
    void Serve(const std::string& path, const ServedFile& served) {
        Answering().Serve(proxy ? Mirror + path : path, served);
    }
    std::string Origin() const { return proxy ? Mirror : server.Origin(); }
    std::string Work(const std::string& name) const { return world.WorkDir + "/" + name; }
    std::string Url(const std::string& name) const { return Origin() + "/ftp/64/" + name; }
    std::string Errors() const { return TempWorld::ReadFile(world.Root + "/stderr.txt"); }
    std::vector<std::string> Environment() const {
        if (!proxy) return {};
        return {"http_proxy=" + proxy->Origin()};
    }

    std::string Here(const std::string& name) const { return (fs::canonical(world.WorkDir) / name).string(); }
    // Whether the run sent method for target (spelled with upper-case escapes).
    bool Asked(const std::string& method, const std::string& target) const {
        return std::any_of(requests.begin(), requests.end(), [&](const ReceivedRequest& request) {
            return request.Method == method &&
                   UpperEscapes(BelowMirror(WithoutQuery(request.Target))) == target;
        });
    }

    // The checks of each outcome, after the run.
    void CheckInstalled(const Row& row);
    void CheckCurrent(const Row& row);
    void CheckKept(const Row& row);
    void CheckRefused();
    void CheckEnded(const Row& row);
    void CheckOneSnapshot(const Row& row);

    TempWorld world;
    FakeLauncher launcher{world.Root};
    TestServer server;
    std::optional<TestServer> proxy;
    const std::string outside = world.Root + "/outside";
    const std::string settings = world.AppData + "/Kveldor/etc/kveldor.ini";
    const std::string body = BodyFor(GetParam().Name, GetParam().BodySize);
    const std::string old = "the old copy of " + GetParam().Name;
    const std::string file = "/ftp/64/" + GetParam().Name;
    const Paths at{Work(GetParam().Name + ".part"), outside};

    // What the run did.
    std::string ending;
    std::vector<std::string> started;
    std::vector<ReceivedRequest> requests;
    std::map<std::string, std::string> localBefore;
    std::time_t ranFrom = 0;
    std::time_t ranUntil = 0;
    ino_t inodeBefore = 0;
};

ino_t Inode(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_P(FaultTableTest, StartupDownload) {
    const Row& row = GetParam();
    if (row.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    if (row.Expected == Outcome::Refused)
        WriteSettings("");
    else
        Prepare(row);
    if (row.Plant) row.Plant(at);
    const auto outsideBefore = Snapshot(outside);
    const auto plantedBefore = Snapshot(at.Part);
    if (row.Expected == Outcome::Current) {
        localBefore = Snapshot(Work(row.Name));
        inodeBefore = Inode(Work(row.Name));
    }

    std::vector<std::string> arguments{row.Name};
    arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
    ranFrom = std::time(nullptr);
    Interruption interruption;
    if (row.Signal != 0) {
        interruption.Signal = row.Signal;
        interruption.When = [&] {
            const auto asked = Answering().ReceivedRequests();
            return std::any_of(asked.begin(), asked.end(), [&](const ReceivedRequest& request) {
                return request.Method + " " + BelowMirror(request.Path) == row.SignalWhenAsked;
            });
        };
    }
    ending = RunProgram(Binary(), arguments, world.WorkDir, world.Root + "/stdout.txt",
                        world.Root + "/stderr.txt", row.Child, Environment(), interruption);
    ranUntil = std::time(nullptr);
    started = StartedFiles(launcher.SettledCalls());
    requests = Answering().ReceivedRequests();

    EXPECT_EQ(Snapshot(outside), outsideBefore) << "something outside the working folder was written";
    if (row.PlantedStays) {
        EXPECT_EQ(Snapshot(at.Part), plantedBefore) << "what was at " << row.Name << ".part was changed";
    }
    for (const ReceivedRequest& request : requests) {
        const std::string path = BelowMirror(request.Path);
        EXPECT_NE(path, Decoy) << request.Method << " " << request.Target
                               << ": the name was cut short in the URL";
        EXPECT_EQ(Header(request, "accept-encoding"), "identity")
            << request.Method << " " << request.Target << " did not ask for the file as it is";
        // Every answer may have changed since a cache stored it.
        EXPECT_EQ(Header(request, "cache-control") + " / " + Header(request, "pragma"), "no-cache / no-cache")
            << request.Method << " " << request.Target << " lets a cache answer in the server's place";
        if (request.Method == "GET") {
            EXPECT_TRUE(path == file || path == file + ".minisig" || IsFolderSideFile(path))
                << "a transfer of another file than the one asked for: " << request.Target;
        }
    }
    CheckOneSnapshot(row);

    switch (row.Expected) {
    case Outcome::Installed:
        CheckInstalled(row);
        break;
    case Outcome::Current:
        CheckCurrent(row);
        break;
    case Outcome::Kept:
        CheckKept(row);
        break;
    case Outcome::Refused:
        CheckRefused();
        break;
    case Outcome::Ended:
        CheckEnded(row);
        break;
    }
}

// One run, one snapshot: every request carries the slot the run started in, and a forced run a
// "fresh=" beside it, which passes every cache.
void FaultTableTest::CheckOneSnapshot(const Row& row) {
    if (requests.empty()) return;
    const std::string first = QueryOf(requests.front().Target);
    const std::string slot = first.substr(0, first.find('&'));
    EXPECT_TRUE(slot == "?slot=" + std::to_string(SlotAt(ranFrom)) ||
                slot == "?slot=" + std::to_string(SlotAt(ranUntil)))
        << "the run began at " << ranFrom << ", and asked " << requests.front().Target;
    const bool forced = std::find(row.Arguments.begin(), row.Arguments.end(), "-f") != row.Arguments.end();
    for (const ReceivedRequest& request : requests) {
        const std::string query = QueryOf(request.Target);
        EXPECT_TRUE(query == slot || query.starts_with(slot + "&fresh="))
            << request.Method << " " << request.Target << " is not of the run's slot " << slot;
        if (forced) {
            EXPECT_NE(query.find("&fresh="), std::string::npos)
                << request.Method << " " << request.Target << ": a forced run lets a cache answer";
        }
    }
}

void FaultTableTest::CheckInstalled(const Row& row) {
    EXPECT_EQ(ending, Exited(0)) << "the download should have succeeded; standard error:\n" << Errors();
    EXPECT_EQ(Kind(Work(row.Name)), "a regular file") << "what now stands at " << row.Name;
    struct stat info {};
    if (lstat(Work(row.Name).c_str(), &info) == 0) {
        EXPECT_EQ(info.st_nlink, 1u) << row.Name << " shares its data with another name";
        EXPECT_EQ(info.st_uid, geteuid()) << row.Name << " belongs to another user";
        // A date more than a day ahead is no date of a real copy: the file keeps its write time.
        if (row.Modified <= ranUntil + OneDay) {
            EXPECT_EQ(info.st_mtim.tv_sec, row.Modified) << row.Name << " is not dated as the server's copy";
        } else {
            EXPECT_TRUE(info.st_mtim.tv_sec >= ranFrom - 1 && info.st_mtim.tv_sec <= ranUntil + 1)
                << row.Name << " is dated " << info.st_mtim.tv_sec << ", not when it was written (" << ranFrom
                << " to " << ranUntil << ")";
        }
    }
    EXPECT_EQ(Summary(TempWorld::ReadFile(Work(row.Name))), Summary(body))
        << row.Name << " does not hold the served bytes";
    EXPECT_EQ(Kind(at.Part), "nothing") << "left behind at " << row.Name << ".part";
    EXPECT_EQ(Kind(at.Part + ".version"), "nothing") << "left behind at " << row.Name << ".part.version";
    const std::string target = row.Target.empty() ? file : row.Target;
    EXPECT_TRUE(Asked("GET", target)) << "no GET " << target;
    for (const ReceivedRequest& request : requests) {
        if (BelowMirror(request.Path) == file) {
            EXPECT_EQ(UpperEscapes(BelowMirror(WithoutQuery(request.Target))), target)
                << request.Method << " with another spelling";
        }
    }
    EXPECT_EQ(started, std::vector<std::string>{Here(row.Name)}) << "what was started";
    if (row.Signed.Folder) {
        EXPECT_EQ(SignatureRecord(TempWorld::ReadFile(settings), row.Name), std::to_string(row.Signed.At))
            << "the accepted signing time of " << row.Name << " is not in the settings file";
    }
}

void FaultTableTest::CheckCurrent(const Row& row) {
    EXPECT_EQ(ending, Exited(0)) << "an already current file is no failure; standard error:\n" << Errors();
    EXPECT_FALSE(std::any_of(requests.begin(), requests.end(), [](const ReceivedRequest& request) {
        return request.Method == "GET" && !IsFolderSideFile(request.Path);
    })) << "a current copy was fetched again";
    EXPECT_EQ(Snapshot(Work(row.Name)), localBefore) << "the current " << row.Name << " was changed";
    EXPECT_EQ(Inode(Work(row.Name)), inodeBefore) << "the current " << row.Name << " was replaced";
    EXPECT_EQ(started, std::vector<std::string>{Here(row.Name)}) << "what was started";
}

void FaultTableTest::CheckKept(const Row& row) {
    EXPECT_EQ(ending, Exited(1)) << "the download should have failed; standard error:\n" << Errors();
    const std::string told =
        "Error downloading: " + Url(row.Name) + (row.Reason.empty() ? "" : ": " + row.Reason);
    EXPECT_NE(Errors().find(told), std::string::npos)
        << "the user was not told \"" << told << "\"; standard error:\n"
        << Errors();
    if (row.Before == Local::None) {
        EXPECT_EQ(Kind(Work(row.Name)), "nothing") << "what now stands at " << row.Name;
        EXPECT_EQ(started, std::vector<std::string>{}) << "there was nothing to start";
    } else {
        EXPECT_EQ(Kind(Work(row.Name)), "a regular file") << "what now stands at " << row.Name;
        EXPECT_EQ(Summary(TempWorld::ReadFile(Work(row.Name))), Summary(old))
            << "the old " << row.Name << " was not kept";
        EXPECT_EQ(started, std::vector<std::string>{Here(row.Name)})
            << "the old copy should have been started";
    }
    // A 404 or 500 fails the HEAD already; every other fault is met in the transfer.
    const bool headFails = row.Served == Fault::NotFound || row.Served == Fault::ServerError;
    if (row.Served != Fault::None && !headFails) {
        EXPECT_TRUE(Asked("GET", file)) << "no GET " << file << ": the server's faulty answer was never met";
    }
    if (row.Signed.Folder || row.NothingLeft) {
        EXPECT_EQ(Kind(at.Part), "nothing") << "content that was refused is left at " << row.Name << ".part";
        EXPECT_EQ(Kind(at.Part + ".version"), "nothing") << "left behind at " << row.Name << ".part.version";
    }
    if (row.PartRemoved) {
        EXPECT_EQ(Kind(at.Part), "nothing") << "left behind at " << row.Name << ".part";
        EXPECT_EQ(Kind(at.Part + ".version"), "nothing") << "left behind at " << row.Name << ".part.version";
    }
}

void FaultTableTest::CheckRefused() {
    EXPECT_EQ(ending, Exited(1)) << "the name should have been refused; standard error:\n" << Errors();
    EXPECT_NE(Errors().find("Error downloading: "), std::string::npos)
        << "the user was not told; standard error:\n"
        << Errors();
    // Only the status refresh may ask, and only about single files.
    for (const ReceivedRequest& request : requests)
        EXPECT_TRUE((request.Method == "HEAD" && OneFileIn64BitFolder(request.Path)) ||
                    (request.Method == "GET" && IsFolderSideFile(request.Path)))
            << "asked the server: " << request.Method << " " << request.Target;
    for (const char* left : {".part", "..part", "...part"})
        EXPECT_EQ(Kind(Work(left)), "nothing") << "left in the working folder: " << left;
    EXPECT_EQ(started, std::vector<std::string>{}) << "something was started";
}

void FaultTableTest::CheckEnded(const Row& row) {
    EXPECT_EQ(ending, Exited(1))
        << "a download ended before its file was in place is no success; standard error:\n"
        << Errors();
    EXPECT_EQ(Summary(TempWorld::ReadFile(Work(row.Name))), Summary(old))
        << "the old " << row.Name << " was not kept";
    EXPECT_EQ(started, std::vector<std::string>{}) << "the program was ended: nothing should start";
}

// A download server that takes connections and never answers costs every run one read timeout in
// all, with the program's own timeout (15 s). The three runs that ask it go at the same time, each
// with the copy beside the program that its status column asks about: the start-up download that a
// program of the suite runs at its start, --status and --update. Each ends well before a second
// timeout with the status it documents; the start-up download starts the copy that is there.
TEST(SilentServer, EveryRunEndsAfterOneReadTimeout) {
    TempWorld world;
    FakeLauncher launcher{world.Root};
    const SilentPort silent;
    world.SetEnv("QT_QPA_PLATFORM", "offscreen");
    TempWorld::WriteFile(world.AppData + "/Kveldor/etc/kveldor.ini",
                         "[STANDARD]\r\nDownloadServer=" + silent.Origin() +
                             "\r\nMakerWebSite=" + silent.Origin() + "\r\n");
    // The programs folder of a copy that is not installed is the folder it stands in.
    const std::string program = world.WorkDir + "/hentraEn";
    fs::copy_file(Binary(), program);
    TempWorld::WriteFile(world.WorkDir + "/Vokta.exe", "the local Vokta");
    const std::string vokta = silent.Origin() + "/ftp/64/Vokta.exe";

    const struct {
        const char* Name;
        std::vector<std::string> Arguments;
        std::string Told; // on standard error
    } runs[] = {
        {"startup",
         {"Vokta.exe"},
         "Error downloading: " + vokta + " to Vokta.exe: the server did not answer"},
        {"status", {"--status"}, "hentraEn: the server could not be asked: "},
        {"update", {"--update"}, "hentraEn: the server could not be asked: "},
    };
    struct Ended {
        std::string Ending;
        std::chrono::milliseconds Took;
    };
    std::vector<std::future<Ended>> running;
    for (const auto& run : runs)
        running.push_back(std::async(std::launch::async, [&, name = std::string(run.Name), run] {
            const auto start = std::chrono::steady_clock::now();
            const std::string ending =
                RunProgram(program, run.Arguments, world.WorkDir, world.Root + "/" + name + ".out",
                           world.Root + "/" + name + ".err", {}, {});
            return Ended{ending, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)};
        }));
    for (std::size_t index = 0; index < std::size(runs); ++index) {
        const auto& run = runs[index];
        SCOPED_TRACE(run.Name);
        const Ended ended = running[index].get();
        const std::string errors = TempWorld::ReadFile(world.Root + "/" + run.Name + ".err");
        EXPECT_EQ(ended.Ending, Exited(1)) << "standard error:\n" << errors;
        EXPECT_LT(ended.Took, std::chrono::seconds(20)) << "more than one read timeout in all";
        EXPECT_NE(errors.find(run.Told), std::string::npos) << "standard error:\n" << errors;
    }
    // The statuses are printed all the same, the one asked for as unknown.
    EXPECT_NE(TempWorld::ReadFile(world.Root + "/status.out").find("Vokta.exe\tVokta\tunknown\t"),
              std::string::npos)
        << TempWorld::ReadFile(world.Root + "/status.out");
    EXPECT_EQ(StartedFiles(launcher.SettledCalls()),
              std::vector<std::string>{(fs::canonical(world.WorkDir) / "Vokta.exe").string()});
    EXPECT_EQ(TempWorld::ReadFile(world.WorkDir + "/Vokta.exe"), "the local Vokta");
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTableTest, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.Label);
                         });

} // namespace
