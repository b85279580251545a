// The ".part" file's opener and its move into place: whatever someone left at the name, nothing
// is written through it, and the file only ever replaces the old one in one step.
#include "platform/LockedOutputFile.h"
#include "platform/StreamDigest.h"
#include "platform/Url.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// The moment between a part's open and its lock, where another updater can act: this test
// program stands in for flock, runs the step there, then the real flock.
std::function<void()> BeforeEachLock;

extern "C" int flock(int fd, int operation) noexcept {
    using RealFlock = int (*)(int, int);
    static const auto real = reinterpret_cast<RealFlock>(dlsym(RTLD_NEXT, "flock"));
    if (BeforeEachLock) BeforeEachLock();
    return real(fd, operation);
}

namespace {

class LockedOutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "hentra-part-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
        fs::create_directory(m_root / "outside");
        Write("outside/victim", "someone else's file");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    void Write(const std::string& relative, const std::string& bytes) const {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // What may stand at p.part, and the bytes a reuse would find there.
    struct Planted {
        const char* Kind;
        std::function<void()> Prepare;
        std::string Reusable; // what an opening that keeps the bytes keeps ("": a fresh file)
    };
    std::vector<Planted> PlantedEntries() {
        // root writes into a read-only file, and only root can give a file to someone else.
        const bool root = geteuid() == 0;
        return {
            {"nothing", [] {}, ""},
            {"own regular file", [this] { Write("p.part", "stale partial body"); }, "stale partial body"},
            {"symbolic link", [this] { fs::create_symlink(Path("outside/victim"), Path("p.part")); }, ""},
            {"dangling link", [this] { fs::create_symlink(Path("outside/new"), Path("p.part")); }, ""},
            {"hard link", [this] { fs::create_hard_link(Path("outside/victim"), Path("p.part")); }, ""},
            {"FIFO", [this] { ASSERT_EQ(mkfifo(Path("p.part").c_str(), 0600), 0); }, ""},
            {"empty folder", [this] { fs::create_directory(Path("p.part")); }, ""},
            {"read-only own file",
             [this] {
                 Write("p.part", "stale");
                 fs::permissions(Path("p.part"), fs::perms::owner_read);
             },
             root ? "stale" : ""},
            {"another user's file",
             [this, root] {
                 Write("p.part", "not ours");
                 if (root) {
                     ASSERT_EQ(chown(Path("p.part").c_str(), 65534, 65534), 0);
                 }
             },
             root ? "" : "not ours"},
        };
    }

    fs::path m_root;
};

TEST_F(LockedOutputFileTest, AnythingButOwnPlainFileIsReplacedNeverWrittenThrough) {
    for (const auto& c : PlantedEntries()) {
        SCOPED_TRACE(c.Kind);
        fs::remove_all(Path("p.part"));
        c.Prepare();
        {
            platform::LockedOutputFile part(Path("p.part"));
            part.Write("new body");
            part.Sync();
        }
        struct stat info {};
        ASSERT_EQ(lstat(Path("p.part").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(Read("p.part"), "new body");
        EXPECT_EQ(Read("outside/victim"), "someone else's file");
        EXPECT_FALSE(fs::exists(Path("outside/new")));
    }
}

// Opened to go on after its bytes, only the same own plain file keeps them, and the length read
// before opening agrees; anything else becomes a fresh file exactly as when emptying. The lock is
// the same: a second writer fails whichever way it opens, and the bytes stay.
TEST_F(LockedOutputFileTest, OnlyAnOwnPlainFileKeepsItsBytes) {
    using Existing = platform::LockedOutputFile::Existing;
    for (const auto& c : PlantedEntries()) {
        SCOPED_TRACE(c.Kind);
        fs::remove_all(Path("p.part"));
        c.Prepare();
        const std::optional<std::int64_t> reusable =
            platform::LockedOutputFile::ReusableLength(Path("p.part"));
        {
            platform::LockedOutputFile part(Path("p.part"), Existing::Keep);
            EXPECT_EQ(part.KeptLength(), std::int64_t(c.Reusable.size()));
            EXPECT_EQ(reusable.value_or(0), part.KeptLength());
            part.Write(" and more");
            EXPECT_THROW(platform::LockedOutputFile(Path("p.part"), Existing::Keep), std::runtime_error);
            EXPECT_THROW(platform::LockedOutputFile(Path("p.part")), std::runtime_error);
        }
        struct stat info {};
        ASSERT_EQ(lstat(Path("p.part").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
        EXPECT_EQ(Read("p.part"), c.Reusable + " and more");
        EXPECT_EQ(Read("outside/victim"), "someone else's file");
        EXPECT_FALSE(fs::exists(Path("outside/new")));
    }
}

// The bytes kept in a part go through the digest on its own thread, before the new ones: the
// digest is that of the whole file, however the bytes fall into blocks. A file shorter than it
// was said to be cannot give a digest.
TEST_F(LockedOutputFileTest, KeptBytesAreDigestedBeforeTheNewOnes) {
    std::string whole((5u << 20) + 17, '\0');
    for (std::size_t i = 0; i < whole.size(); ++i)
        whole[i] = static_cast<char>(i * 131 % 251);
    const auto digestOf = [](std::string_view bytes) {
        platform::StreamDigest digest;
        digest.Add(bytes);
        return digest.Finish();
    };
    for (const std::size_t cut : {std::size_t(1), std::size_t(1) << 20, (std::size_t(3) << 20) + 17}) {
        SCOPED_TRACE(cut);
        Write("d.part", whole.substr(0, cut));
        platform::LockedOutputFile part(Path("d.part"), platform::LockedOutputFile::Existing::Keep);
        platform::StreamDigest digest;
        part.HandKeptBytesTo(digest);
        for (std::size_t at = cut; at < whole.size(); at += 16384)
            digest.Add(std::string_view(whole).substr(at, 16384));
        EXPECT_TRUE(digest.Finish() == digestOf(whole));
    }
    Write("short.part", "only this");
    const platform::LockedOutputFile part(Path("short.part"), platform::LockedOutputFile::Existing::Keep);
    ::truncate(Path("short.part").c_str(), 4);
    platform::StreamDigest digest;
    part.HandKeptBytesTo(digest);
    EXPECT_THROW(digest.Finish(), std::runtime_error);
}

TEST_F(LockedOutputFileTest, AnEntryThatCannotBeRemovedFailsAndStays) {
    fs::create_directories(Path("p.part/inside"));
    EXPECT_THROW(platform::LockedOutputFile(Path("p.part")), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(Path("p.part/inside")));
}

TEST_F(LockedOutputFileTest, MovingIntoPlaceKeepsEitherTheOldFileOrTheNewOne) {
    // An executable program keeps its permission bits when a new copy takes its place.
    Write("program", "old");
    fs::permissions(Path("program"), fs::perms(0750));
    {
        platform::LockedOutputFile part(Path("program.part"));
        part.Write("new");
        EXPECT_EQ(part.MoveTo(Path("program")), 0);
        EXPECT_TRUE(part.SetModifiedTime(1713188700));
    }
    EXPECT_EQ(Read("program"), "new");
    EXPECT_EQ(fs::status(Path("program")).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_FALSE(fs::exists(Path("program.part")));
    struct stat dated {};
    ASSERT_EQ(stat(Path("program").c_str(), &dated), 0);
    EXPECT_EQ(dated.st_mtim.tv_sec, 1713188700);

    // A link at the target is replaced itself; what it pointed to stays as it was.
    fs::create_symlink(Path("outside/victim"), Path("linked"));
    {
        platform::LockedOutputFile part(Path("linked.part"));
        part.Write("new");
        EXPECT_EQ(part.MoveTo(Path("linked")), 0);
    }
    EXPECT_FALSE(fs::is_symlink(Path("linked")));
    EXPECT_EQ(Read("linked"), "new");
    EXPECT_EQ(Read("outside/victim"), "someone else's file");

    // Failures leave both sides as they were.
    fs::create_directories(Path("folder/inside"));
    {
        platform::LockedOutputFile part(Path("folder.part"));
        part.Write("new");
        EXPECT_EQ(part.MoveTo(Path("folder")), EISDIR);
    }
    EXPECT_TRUE(fs::is_directory(Path("folder/inside")));
    EXPECT_EQ(Read("folder.part"), "new");

    // A name taken over after the write no longer leads to the written file: nothing moves.
    {
        platform::LockedOutputFile part(Path("swapped.part"));
        part.Write("new");
        fs::remove(Path("swapped.part"));
        fs::create_symlink(Path("outside/victim"), Path("swapped.part"));
        EXPECT_EQ(part.MoveTo(Path("swapped")), EBUSY);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("swapped"))));
}

// A second updater opens NAME.part; before it has the lock, the first one moves its finished part
// into place (or links it). What the second holds is then the installed program: it must never
// be emptied or written, and the second writes a fresh NAME.part instead.
TEST_F(LockedOutputFileTest, AFileTakenOverBetweenOpenAndLockIsNeverWritten) {
    const struct {
        const char* What;
        const char* Other; // where the file the second updater opened stands afterwards
        std::function<void()> Act;
        platform::LockedOutputFile::Existing Existing;
    } cases[] = {
        {"moved into place", "p", [this] { fs::rename(Path("p.part"), Path("p")); },
         platform::LockedOutputFile::Existing::Empty},
        {"moved into place, kept bytes", "p", [this] { fs::rename(Path("p.part"), Path("p")); },
         platform::LockedOutputFile::Existing::Keep},
        {"given a second name", "second", [this] { fs::create_hard_link(Path("p.part"), Path("second")); },
         platform::LockedOutputFile::Existing::Empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove(Path("p"));
        fs::remove(Path("second"));
        Write("p.part", "the finished program");
        BeforeEachLock = [&, done = false]() mutable {
            if (!std::exchange(done, true)) c.Act();
        };
        std::optional<platform::LockedOutputFile> part;
        ASSERT_NO_THROW(part.emplace(Path("p.part"), c.Existing));
        BeforeEachLock = nullptr;
        EXPECT_EQ(part->KeptLength(), 0);
        part->Write("the second updater's bytes");
        part->Close();
        EXPECT_EQ(Read(c.Other), "the finished program");
        EXPECT_EQ(Read("p.part"), "the second updater's bytes");
    }
}

TEST_F(LockedOutputFileTest, ANameTakenOverAtEveryTryFailsPlainly) {
    Write("p.part", "the first finished program");
    int moved = 0;
    BeforeEachLock = [&] {
        fs::rename(Path("p.part"), Path("moved" + std::to_string(++moved)));
        Write("p.part", "the next finished program");
    };
    try {
        platform::LockedOutputFile part(Path("p.part"));
        ADD_FAILURE() << "opened a name that was taken over at every try";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("was replaced by another program"), std::string::npos)
            << error.what();
    }
    BeforeEachLock = nullptr;
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(Read("moved1"), "the first finished program");
    EXPECT_EQ(Read("moved2"), "the next finished program");
}

TEST(UrlPathSegment, EncodesEverythingButUnreservedCharacters) {
    const struct {
        const char* Name;
        const char* Segment;
    } cases[] = {
        {"Mennly.exe", "Mennly.exe"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"a b.bin", "a%20b.bin"},
        {"a#b.bin", "a%23b.bin"},
        {"a?b=c&d", "a%3Fb%3Dc%26d"},
        {"50%.exe", "50%25.exe"},
        {"sub/name", "sub%2Fname"},
        {"..", ".."},
        {"bl\xc3\xa5" "b\xc3\xa6r.exe", "bl%C3%A5b%C3%A6r.exe"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::UrlPathSegment(c.Name), c.Segment) << c.Name;
}

} // namespace

namespace {

TEST(HttpOrigin, TakesOnlyAnHttpOriginAndRebuildsIt) {
    const struct {
        std::string Text;
        std::string Origin; // empty: refused
    } cases[] = {
        {"http://example.com", "http://example.com"},
        {"https://dl.example.com:8443/", "https://dl.example.com:8443"},
        {"HTTP://Example.com", "http://Example.com"},
        {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://host:65536", ""},
        {"http://host:0", ""},
        {"http://[.]", ""},
        {"http://[::1", ""},
        {"ftp://example.com", ""},
        {"file:///etc", ""},
        {"example.com", ""},
        {"http://", ""},
        {"http://user@example.com", ""},
        {"http://user:secret@example.com", ""},
        {"http://example.com/ftp", ""},
        {"http://example.com?x=1", ""},
        {"http://example.com#top", ""},
        {"http://exa mple.com", ""},
        {"http://exa_mple.com", ""},
        // curl decodes escapes in a host; "5%35" would become "55", which reads as 0.0.0.55.
        {"http://5%35", ""},
        {"http://example.com\r\nX: y", ""},
        {"", ""},
        // libstdc++'s regex recursed once per character here and overflowed the stack.
        {"http://" + std::string(30000, 'a') + ".com", "http://" + std::string(30000, 'a') + ".com"},
        {std::string(30000, 'h'), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::HttpOrigin(c.Text), c.Origin) << c.Text.substr(0, 60);
}

// Two URLs of one server name it alike, whatever their spelling and path.
TEST(ServerOfUrl, NamesTheServerWithItsPortInLowerCase) {
    const struct {
        std::string Url;
        std::string Server; // empty: not a URL
    } cases[] = {
        {"http://example.com/ftp/64/a.exe", "http://example.com:80"},
        {"HTTP://Example.COM:80/ftp/64/catalogue.txt", "http://example.com:80"},
        {"https://dl.example.com/ftp/a.exe?fresh=0123", "https://dl.example.com:443"},
        {"http://127.0.0.1:8080/a%20b.exe", "http://127.0.0.1:8080"},
        {"http://[::1]:8080/", "http://[::1]:8080"},
        {"example.com/a.exe", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ServerOfUrl(c.Url), c.Server) << c.Url;
}

} // namespace
