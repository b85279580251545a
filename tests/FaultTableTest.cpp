// The real hentraEn, started the way a calling program starts it ("hentraEn NAME -f"), against a
// working folder and a server that misbehave. Whatever was planted at NAME.part, whatever the
// server answers and whatever characters the name holds, the program ends in time with the status
// it documents, keeps the old file when it fails, writes nothing outside its working folder,
// asks the server only for the file it was given, and starts only what it should.
//
// HENTRA_BINARY in the environment runs another build of the program than the one built beside
// this test (an older one, to see which faults it has).
#include "tests/fixtures/FakeLauncher.h"
#include "tests/fixtures/TempWorld.h"
#include "tests/fixtures/TestServer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <map>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Fault = ServedFile::Fault;

constexpr int RunLimitSeconds = 30;
constexpr std::time_t ServerTime = 1713188700; // 15 April 2024, 13:45 UTC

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

// Waits until the child ends, at most RunLimitSeconds; false when it is still running.
bool AwaitEnd(pid_t child) {
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (handle < 0) return false;
    pollfd wait{handle, POLLIN, 0};
    int ready;
    while ((ready = poll(&wait, 1, RunLimitSeconds * 1000)) < 0 && errno == EINTR) {
    }
    close(handle);
    return ready > 0;
}

// Runs the program with arguments in folder, standard output and error into files, and returns
// how it ended; one that runs longer than RunLimitSeconds is killed.
std::string RunProgram(const std::vector<std::string>& arguments, const std::string& folder,
                       const std::string& outFile, const std::string& errFile, Limits limits) {
    const std::string binary = Binary();
    std::vector<std::string> words{binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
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
            execv(binary.c_str(), argv.data());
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

    const bool ended = AwaitEnd(child);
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

// ---- The table -------------------------------------------------------------------------------

enum class Outcome {
    Installed, // exit 0; NAME is a fresh regular file with the served bytes; NAME is started
    Kept,      // exit 1 with "Error downloading: "; the old NAME as it was; the old NAME is started
    Refused,   // exit 1 with "Error downloading: "; no transfer, no .part file, nothing started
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

// The conditions of each row; what is checked follows from its outcome.
// clang-format off
const Row Rows[] = {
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
    {.Label = "NoContent", .Name = "nocontent.bin", .Expected = Outcome::Kept,
     .Served = Fault::NoContent},
    {.Label = "PartialContentUnasked", .Name = "partial.bin", .Expected = Outcome::Kept,
     .Served = Fault::PartialContent},
    {.Label = "RedirectWithoutLocation", .Name = "moved.bin", .Expected = Outcome::Kept,
     .Served = Fault::RedirectWithoutLocation},
    {.Label = "SpaceInName", .Name = "a b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%20b.bin"},
    {.Label = "HashInName", .Name = "a#b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%23b.bin"},
    {.Label = "QuestionMarkInName", .Name = "a?b.bin", .Expected = Outcome::Installed,
     .Target = "/ftp/64/a%3Fb.bin"},
    {.Label = "EmptyName", .Name = "", .Expected = Outcome::Refused},
    {.Label = "Dot", .Name = ".", .Expected = Outcome::Refused},
    {.Label = "DotDot", .Name = "..", .Expected = Outcome::Refused},
    {.Label = "FileSizeLimitBelowTheBody", .Name = "big.bin", .Expected = Outcome::Kept,
     .BodySize = 256 * 1024, .Child = {.FileSize = 64 * 1024}},
};
// clang-format on

// ---- The world of one row --------------------------------------------------------------------

// A file the server also has, at the name that a '#' or '?' left raw in the URL would cut the
// name down to; nobody may ever ask for it.
const std::string Decoy = "/ftp/64/a";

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
        TempWorld::WriteFile(world.AppData + "/Kveldor/etc/kveldor.ini",
                             "[STANDARD]\r\nDownloadServer=" + server.Origin() +
                                 "\r\nMakerWebSite=" + server.Origin() + "\r\n");
        server.Serve(Decoy, {"the decoy at /ftp/64/a", ServerTime});
    }

    std::string Work(const std::string& name) const { return world.WorkDir + "/" + name; }
    std::string Url(const std::string& name) const { return server.Origin() + "/ftp/64/" + name; }
    std::string Errors() const { return TempWorld::ReadFile(world.Root + "/stderr.txt"); }

    TempWorld world;
    FakeLauncher launcher{world.Root};
    TestServer server;
    const std::string outside = world.Root + "/outside";
};

TEST_P(FaultTableTest, StartupDownload) {
    const Row& row = GetParam();
    if (row.NeedsRoot && geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const std::string body = BodyFor(row.Name, row.BodySize);
    const std::string old = "the old copy of " + row.Name;
    const std::string file = "/ftp/64/" + row.Name;
    const Paths at{Work(row.Name + ".part"), outside};
    if (row.Expected != Outcome::Refused) {
        server.Serve(file, {body, ServerTime, row.Served});
        TempWorld::WriteFile(Work(row.Name), old);
    }
    if (row.Plant) row.Plant(at);
    const auto outsideBefore = Snapshot(outside);
    const auto plantedBefore = Snapshot(at.Part);

    const std::string ending = RunProgram({row.Name, "-f"}, world.WorkDir, world.Root + "/stdout.txt",
                                          world.Root + "/stderr.txt", row.Child);
    const std::vector<std::string> launches = launcher.SettledCalls();
    const std::vector<ReceivedRequest> requests = server.ReceivedRequests();
    const std::string startedHere = fs::canonical(world.WorkDir).string() + "|" + row.Name;

    EXPECT_EQ(Snapshot(outside), outsideBefore) << "something outside the working folder was written";
    if (row.PlantedStays) {
        EXPECT_EQ(Snapshot(at.Part), plantedBefore) << "what was at " << row.Name << ".part was changed";
    }
    for (const ReceivedRequest& request : requests) {
        EXPECT_NE(request.Path, Decoy)
            << request.Method << " " << request.Target << ": the name was cut short in the URL";
        if (request.Method == "GET") {
            EXPECT_EQ(request.Path, file) << "a transfer of another file than the one asked for";
        }
    }

    const std::string target = row.Target.empty() ? file : row.Target;
    const bool fetched = std::any_of(requests.begin(), requests.end(), [&](const ReceivedRequest& request) {
        return request.Method == "GET" && UpperEscapes(request.Target) == target;
    });

    switch (row.Expected) {
    case Outcome::Installed: {
        EXPECT_EQ(ending, Exited(0)) << "the download should have succeeded; standard error:\n" << Errors();
        EXPECT_EQ(Kind(Work(row.Name)), "a regular file") << "what now stands at " << row.Name;
        struct stat info {};
        if (lstat(Work(row.Name).c_str(), &info) == 0) {
            EXPECT_EQ(info.st_nlink, 1u) << row.Name << " shares its data with another name";
            EXPECT_EQ(info.st_uid, geteuid()) << row.Name << " belongs to another user";
        }
        EXPECT_EQ(Summary(TempWorld::ReadFile(Work(row.Name))), Summary(body))
            << row.Name << " does not hold the served bytes";
        EXPECT_EQ(Kind(at.Part), "nothing") << "left behind at " << row.Name << ".part";
        EXPECT_TRUE(fetched) << "no GET " << target;
        for (const ReceivedRequest& request : requests) {
            if (request.Path == file) {
                EXPECT_EQ(UpperEscapes(request.Target), target) << request.Method << " with another spelling";
            }
        }
        EXPECT_EQ(launches, std::vector<std::string>{startedHere}) << "what was started";
        break;
    }
    case Outcome::Kept:
        EXPECT_EQ(ending, Exited(1)) << "the download should have failed; standard error:\n" << Errors();
        EXPECT_NE(Errors().find("Error downloading: " + Url(row.Name)), std::string::npos)
            << "the user was not told; standard error:\n"
            << Errors();
        EXPECT_EQ(Kind(Work(row.Name)), "a regular file") << "what now stands at " << row.Name;
        EXPECT_EQ(TempWorld::ReadFile(Work(row.Name)), old) << "the old " << row.Name << " was not kept";
        if (row.Served != Fault::None) {
            EXPECT_TRUE(fetched) << "no GET " << target << ": the server's faulty answer was never met";
        }
        EXPECT_EQ(launches, std::vector<std::string>{startedHere}) << "the old copy should have been started";
        break;
    case Outcome::Refused:
        EXPECT_EQ(ending, Exited(1)) << "the name should have been refused; standard error:\n" << Errors();
        EXPECT_NE(Errors().find("Error downloading: "), std::string::npos)
            << "the user was not told; standard error:\n"
            << Errors();
        // Only the status refresh may ask, and only about single files.
        for (const ReceivedRequest& request : requests)
            EXPECT_TRUE(request.Method == "HEAD" && OneFileIn64BitFolder(request.Path))
                << "asked the server: " << request.Method << " " << request.Target;
        for (const char* left : {".part", "..part", "...part"})
            EXPECT_EQ(Kind(Work(left)), "nothing") << "left in the working folder: " << left;
        EXPECT_EQ(launches, std::vector<std::string>{}) << "something was started";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultTableTest, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.Label);
                         });

} // namespace
