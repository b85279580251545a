// The maker's tool and the mirror's files as a web server sees them: what it writes can be read by
// whoever may read the programs, whatever the maker's umask; a folder reached through a symbolic
// link is published as the folder it points to; a publish stopped by a signal ends with the
// shell's status for it and leaves the mirror as it was.
#include "tests/fixtures/PublishWorld.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

using namespace publishworld;

namespace {

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 01000000;
}

// The umask a maker's shell may have, for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : m_saved(umask(mask)) {}
    ~Umask() { umask(m_saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_saved;
};

// Under umask 077 a new signature takes the read bits of its program and a catalogue those of its
// folder's programs; a replaced one keeps its mode and owner. The 64-bit programs are 0644, as a
// web server running as another user needs them; the 32-bit ones are readable by their group
// alone (and one by nobody else), so a mode cannot pass by coming out 0644 whatever the program's.
TEST_F(PublishTest, WhatItWritesIsReadableByWhoeverReadsThePrograms) {
    const std::map<std::string, unsigned> programs = {
        {"ftp/64/Vokta.exe", 0644}, {"ftp/64/dunka.exe", 0644}, {"ftp/64/a b.exe", 0644},
        {"ftp/Vokta.exe", 0640},    {"ftp/dunka.exe", 0600},    {"ftp/a b.exe", 0750},
    };
    for (const auto& [name, mode] : programs)
        fs::permissions(mirror + "/" + name, static_cast<fs::perms>(mode));
    {
        const Umask strict(077);
        const Ran run = Publish();
        ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    }
    const std::map<std::string, unsigned> written = {
        {"ftp/64/Vokta.exe.minisig", 0644},
        {"ftp/64/dunka.exe.minisig", 0644},
        {"ftp/64/a b.exe.minisig", 0644},
        {"ftp/64/catalogue.txt", 0644},
        {"ftp/64/catalogue.txt.minisig", 0644},
        {"ftp/Vokta.exe.minisig", 0640},
        {"ftp/dunka.exe.minisig", 0600},
        {"ftp/a b.exe.minisig", 0640},
        {"ftp/catalogue.txt", 0640},
        {"ftp/catalogue.txt.minisig", 0640},
    };
    for (const auto& [name, mode] : written)
        EXPECT_EQ(ModeOf(mirror + "/" + name), mode) << name << " (new), in octal: " << std::oct << mode;
    for (const auto& [name, mode] : programs)
        EXPECT_EQ(ModeOf(mirror + "/" + name), mode) << name << " (a program)";

    // A replaced signature and catalogue keep what they had, an unusual mode and (where this test
    // may give one away) another owner included.
    const std::string signature = mirror + "/ftp/64/dunka.exe.minisig";
    fs::permissions(signature, static_cast<fs::perms>(0604));
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(signature.c_str(), 4321, 4322), 0) << std::strerror(errno);
    }
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    {
        const Umask strict(077);
        const Ran run = Publish();
        ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
        ASSERT_TRUE(Has(run.Out, "1 signed, 5 kept, 0 skipped, 1 catalogues signed")) << run.Out;
    }
    EXPECT_TRUE(Verifies(mirror + "/ftp/64/dunka.exe"));
    EXPECT_EQ(ModeOf(signature), 0604u) << "a replaced signature took another mode";
    EXPECT_EQ(ModeOf(mirror + "/ftp/64/catalogue.txt"), 0644u) << "a replaced catalogue took another mode";
    EXPECT_EQ(ModeOf(mirror + "/ftp/64/catalogue.txt.minisig"), 0644u);
    if (root) {
        struct stat info {};
        ASSERT_EQ(stat(signature.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4321u);
        EXPECT_EQ(info.st_gid, 4322u);
    }
}

// ftp/ or ftp/64/ kept elsewhere (releases side by side, the current one linked): published as the
// folder the link points to, the link left in place; a link inside a folder is still skipped.
class PublishLinkedTest : public PublishTest, public testing::WithParamInterface<const char*> {};

TEST_P(PublishLinkedTest, AFolderReachedThroughALinkIsPublished) {
    const std::string linked = GetParam();
    const std::string real = world.Root + "/releases/current";
    fs::create_directories(world.Root + "/releases");
    fs::rename(mirror + "/" + linked, real);
    fs::create_symlink(real, mirror + "/" + linked);
    fs::create_symlink("Vokta.exe", mirror + "/ftp/64/link.exe");

    const Ran run = Publish();
    EXPECT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_TRUE(Has(run.Out, "ftp/64/: skipped link.exe: not a regular file")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "6 signed, 0 kept, 1 skipped, 2 catalogues signed, 0 failures")) << run.Out;
    EXPECT_FALSE(fs::exists(mirror + "/ftp/64/link.exe.minisig"));
    EXPECT_TRUE(fs::is_symlink(mirror + "/" + linked)) << "the link itself was replaced";
    for (const std::string folder : {"ftp/", "ftp/64/"}) {
        for (const std::string name : {"Vokta.exe", "dunka.exe", "a b.exe", "catalogue.txt"}) {
            const std::string file = mirror + "/" + folder + name;
            EXPECT_TRUE(Verifies(file)) << file;
            EXPECT_TRUE(Has(TrustedCommentOf(file), "\tfile:" + folder + name)) << file;
        }
    }
    const Ran check = Command("--check -p " + Quoted(publicKey) + " " + Quoted(mirror));
    EXPECT_EQ(check.Status, 0) << check.Out;
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishLinkedTest, testing::Values("ftp", "ftp/64"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "ftp" ? std::string("ftp")
                                                                     : std::string("ftp_64");
                         });

// Ctrl-C, or SIGTERM from a service manager, while minisign signs: the command ends with the
// status a shell gives a command the signal ended (128 + its number), its temporary files gone,
// its lock released and every published file as it was. The stand-in minisign says when it has
// started on the changed file and then waits to be stopped.
struct StopRow {
    const char* Name;
    int Signal;
    int Status;
};

void PrintTo(const StopRow& row, std::ostream* out) {
    *out << row.Name;
}

class PublishStopTest : public PublishTest, public testing::WithParamInterface<StopRow> {};

TEST_P(PublishStopTest, ASignalEndsThePublishAndLeavesTheMirrorAsItWas) {
    const StopRow& row = GetParam();
    ASSERT_EQ(Publish().Status, 0);
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const auto before = Snapshot(mirror);
    const std::string ready = world.Root + "/ready";
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0) << std::strerror(errno);
    StandInMinisign(mirror + "/ftp/64/dunka.exe", "echo signing >" + Quoted(ready) + "\nexec sleep 60");

    const int listen = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(listen, 0) << std::strerror(errno);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        execl(HENTRA_PUBLISH, HENTRA_PUBLISH, "-s", key.SecretFile.c_str(), "-p", publicKey.c_str(),
              mirror.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    pollfd signing{listen, POLLIN, 0};
    const int seen = poll(&signing, 1, 60000);
    close(listen);
    EXPECT_EQ(seen, 1) << "the stand-in minisign never started";
    kill(child, row.Signal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), row.Status);

    EXPECT_EQ(Snapshot(mirror), before) << "the mirror changed, or a temporary file was left";
    const int lock = open((mirror + "/.hentraEn-publish.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
    close(lock);
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishStopTest,
                         testing::Values(StopRow{"SIGINT", SIGINT, 130}, StopRow{"SIGTERM", SIGTERM, 143}),
                         [](const testing::TestParamInfo<StopRow>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
