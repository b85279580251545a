// The maker's tool on a mirror of its own with the real minisign: every signature it leaves
// verifies with minisign and names its folder, each catalogue lists exactly the folder's programs
// with the signing time of each one's own signature, republishing unchanged files changes nothing,
// a changed or reverted file is signed again, a folder without programs is left without a
// catalogue. It is one transaction: a file that fails anywhere, a clock behind the published
// signatures or another publish of the mirror leaves every published file as it was; the key's
// password is asked once. Most runs call the publisher in-process with a clock of the test's own
// (a second publish in the same second would rightly be refused); the command itself is run for
// its command line, the lock, the password prompt on a terminal and --check.
#include "tests/fixtures/PublishWorld.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

using namespace publishworld;

namespace {

// One program signed by hand long ago keeps its signature, and the catalogue lists that
// signature's time for it, not the time of this publish.
TEST_F(PublishTest, EverySignatureVerifiesAndNamesItsFolder) {
    const std::int64_t handSigned = 1700000000;
    MinisignSign(mirror + "/ftp/64/Vokta.exe", key, {"-t", TrustedComment(handSigned, "ftp/64/Vokta.exe")});
    const Ran run = Publish();
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    EXPECT_TRUE(Has(run.Out, "ftp/64/: kept Vokta.exe")) << run.Out;
    EXPECT_TRUE(Has(run.Out, "5 signed, 1 kept, 0 skipped, 2 catalogues signed, 0 failures")) << run.Out;
    for (const std::string folder : {"ftp/", "ftp/64/"}) {
        for (const std::string name : {"Vokta.exe", "dunka.exe", "a b.exe"}) {
            const std::string file = mirror + "/" + folder + name;
            EXPECT_TRUE(Verifies(file)) << file;
            EXPECT_TRUE(Has(TrustedCommentOf(file), "\tfile:" + folder + name)) << file;
        }
        const std::string catalogueFile = mirror + "/" + folder + platform::CatalogueFileName;
        EXPECT_TRUE(Verifies(catalogueFile)) << catalogueFile;
        const std::string comment = TrustedCommentOf(catalogueFile);
        EXPECT_EQ(comment, "timestamp:" + std::to_string(run.At) + "\tfile:" + folder +
                               "catalogue.txt\texpires:" + std::to_string(run.At + 30 * 86400));

        const auto catalogue = CatalogueOf(folder);
        ASSERT_TRUE(catalogue);
        EXPECT_EQ(catalogue->Folder, folder);
        ASSERT_EQ(catalogue->Files.size(), 3u);
        for (const auto& [name, entry] : catalogue->Files) {
            const std::string bytes = TempWorld::ReadFile(mirror + "/" + folder + name);
            EXPECT_EQ(entry.Size, static_cast<std::int64_t>(bytes.size())) << name;
            EXPECT_EQ(entry.Hash, HashOf(bytes)) << name;
            struct stat info {};
            stat((mirror + "/" + folder + name).c_str(), &info);
            EXPECT_EQ(entry.Modified, info.st_mtim.tv_sec) << name;
            EXPECT_EQ("timestamp:" + std::to_string(entry.Signed) + "\tfile:" + folder + name,
                      TrustedCommentOf(mirror + "/" + folder + name))
                << name << " is listed with another time than its signature's";
            EXPECT_EQ(entry.Signed, folder + name == "ftp/64/Vokta.exe" ? handSigned : run.At) << name;
        }
    }
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(mirror))
        top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{".hentraEn-publish.lock", "ftp"}))
        << "the lock lives beside the server folders, nothing else is added";
}

TEST_F(PublishTest, RepublishingChangesNothingButWhatChanged) {
    ASSERT_EQ(Publish().Status, 0);
    const auto before = Snapshot(mirror);
    const Ran again = Publish();
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    EXPECT_TRUE(Has(again.Out, "0 signed, 6 kept")) << again.Out;
    EXPECT_EQ(Snapshot(mirror), before) << "republishing unchanged files changed the mirror";

    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const Ran changed = Publish();
    EXPECT_EQ(changed.Status, 0) << changed.Out << changed.Err;
    EXPECT_TRUE(Has(changed.Out, "ftp/64/: signed dunka.exe")) << changed.Out;
    EXPECT_TRUE(Has(changed.Out, "1 signed, 5 kept, 0 skipped, 1 catalogues signed")) << changed.Out;
    EXPECT_TRUE(Verifies(mirror + "/ftp/64/dunka.exe"));
    const auto after = Snapshot(mirror);
    for (const auto& [path, state] : before) {
        const bool redone = path == "ftp/64/dunka.exe" || path == "ftp/64/dunka.exe.minisig" ||
                            path.starts_with("ftp/64/catalogue.txt");
        EXPECT_EQ(after.at(path) == state, !redone) << path;
    }
}

// A file put back as it was, with the signature it had then (still valid for its bytes): the
// catalogue vouched for other facts since, and updaters that took those hold a later signing
// time. Kept, the old signature would be refused as older than theirs; it is signed anew. So is
// an unchanged file whose older signature was put back.
TEST_F(PublishTest, ARevertedFileIsSignedAgain) {
    const std::string file = mirror + "/ftp/64/dunka.exe";
    ASSERT_EQ(Publish().Status, 0);
    const fs::file_time_type firstTime = fs::last_write_time(file);
    const std::string firstSignature = TempWorld::ReadFile(file + ".minisig");
    TempWorld::WriteFile(file, "ftp/64/dunka.exe build 2, broken");
    const Ran second = Publish();
    ASSERT_EQ(second.Status, 0) << second.Err;
    ASSERT_EQ(SignedAt(file), second.At);

    TempWorld::WriteFile(file, "ftp/64/dunka.exe build 1");
    fs::last_write_time(file, firstTime);
    TempWorld::WriteFile(file + ".minisig", firstSignature);
    ASSERT_TRUE(Verifies(file)) << "the old signature should still verify the old bytes";
    const Ran reverted = Publish();
    EXPECT_EQ(reverted.Status, 0) << reverted.Err;
    EXPECT_TRUE(Has(reverted.Out, "ftp/64/: signed dunka.exe")) << reverted.Out;
    EXPECT_TRUE(Verifies(file));
    EXPECT_EQ(SignedAt(file), reverted.At);
    const auto catalogue = CatalogueOf("ftp/64/");
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(catalogue->Files.at("dunka.exe").Signed, reverted.At);
    EXPECT_EQ(catalogue->Files.at("dunka.exe").Hash, HashOf("ftp/64/dunka.exe build 1"));

    // The same bytes, but the first signature put back: older than the one the catalogue lists.
    TempWorld::WriteFile(file + ".minisig", firstSignature);
    const Ran signatureBack = Publish();
    EXPECT_EQ(signatureBack.Status, 0) << signatureBack.Err;
    EXPECT_TRUE(Has(signatureBack.Out, "ftp/64/: signed dunka.exe")) << signatureBack.Out;
    EXPECT_EQ(SignedAt(file), signatureBack.At);
}

// A key minisign cannot use, or a wrong command line: the status says so, and no signature or
// catalogue is left half-written.
TEST_F(PublishTest, AFailureIsReportedAndLeavesNothingHalfWritten) {
    fs::create_symlink(mirror + "/ftp/64/Vokta.exe", mirror + "/ftp/64/link.exe");
    TempWorld::WriteFile(world.Root + "/keys/broken.key", "not a secret key\n");
    const Ran run = Command("-s " + Quoted(world.Root + "/keys/broken.key") + " -p " + Quoted(publicKey) +
                            " " + Quoted(mirror));
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_TRUE(Has(run.Out, "skipped link.exe: not a regular file")) << run.Out;
    EXPECT_EQ(Count(run.Out, "could not sign it"), 6u) << "every file that failed is named:\n" << run.Out;
    for (const auto& [path, state] : Snapshot(mirror)) {
        const std::string name = fs::path(path).filename().string();
        EXPECT_TRUE(path == ".hentraEn-publish.lock" ||
                    (name.front() != '.' && !name.ends_with(".minisig") && name != "catalogue.txt"))
            << path << " was left behind";
    }

    for (const std::string& wrong :
         {"--expires 0 " + Quoted(mirror), "--check --force " + Quoted(mirror), std::string()}) {
        const Ran usage = Command(wrong);
        EXPECT_EQ(usage.Status, 2) << wrong << ": " << usage.Out;
    }
}

// A folder that holds no program (here ftp/, holding only the 64-bit folder) has nothing to list:
// an empty catalogue would tell every updater that all its programs are current. A catalogue
// left from an earlier publish would vouch for files that are gone: it goes, with its signature.
TEST_F(PublishTest, AFolderWithoutProgramsIsLeftWithoutACatalogue) {
    ASSERT_EQ(Publish().Status, 0);
    const std::string stale = mirror + "/ftp/" + platform::CatalogueFileName;
    ASSERT_TRUE(fs::exists(stale));
    for (const std::string name : {"Vokta.exe", "dunka.exe", "a b.exe"}) {
        fs::remove(mirror + "/ftp/" + name);
        fs::remove(mirror + "/ftp/" + name + ".minisig");
    }
    const auto catalogue64 = Snapshot(mirror + "/ftp/64");

    const Ran removing = Publish();
    EXPECT_EQ(removing.Status, 0) << removing.Out << removing.Err;
    EXPECT_TRUE(Has(removing.Out, "ftp/: no program files: left without a catalogue")) << removing.Out;
    EXPECT_TRUE(Has(removing.Out, "ftp/: removed catalogue.txt of an earlier publish")) << removing.Out;
    EXPECT_TRUE(Has(removing.Out, "ftp/: removed catalogue.txt.minisig of an earlier publish"))
        << removing.Out;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale + ".minisig"));
    EXPECT_EQ(Snapshot(mirror + "/ftp/64"), catalogue64) << "the 64-bit folder changed";

    const Ran again = Publish();
    EXPECT_EQ(again.Status, 0) << again.Out << again.Err;
    EXPECT_TRUE(Has(again.Out, "ftp/: no program files: left without a catalogue")) << again.Out;
    EXPECT_FALSE(Has(again.Out, "removed")) << again.Out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mirror + "/ftp"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"64"});
}

// One file of one folder fails while the other folder's file is signed without a fault: nothing
// is published. The stand-in minisign does something to ftp/64/dunka.exe alone.
struct FaultRow {
    const char* Name;
    const char* Action; // bash lines, see StandInMinisign
    const char* Said;   // the failure line of err
    bool ChangesTheFile = false;
    std::size_t ErrLines = 2; // the file's failure and the outcome
    int Status = 1;
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.Name;
}

class PublishFaultTest : public PublishTest, public testing::WithParamInterface<FaultRow> {};

TEST_P(PublishFaultTest, AFailureAnywhereLeavesTheMirrorAsItWas) {
    const FaultRow& row = GetParam();
    ASSERT_EQ(Publish().Status, 0);
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    TempWorld::WriteFile(mirror + "/ftp/Vokta.exe", "ftp/Vokta.exe build 2");
    const std::string other = world.Root + "/other";
    fs::create_directories(other);
    ASSERT_EQ(
        Shell("minisign -G -W -p " + Quoted(other + "/key.pub") + " -s " + Quoted(other + "/key.sec")).Status,
        0);
    world.SetEnv("OTHER_KEY", other + "/key.sec");
    const auto before = Snapshot(mirror);
    StandInMinisign(mirror + "/ftp/64/dunka.exe", row.Action);

    const Ran run = Publish();
    EXPECT_EQ(run.Status, row.Status) << run.Out << run.Err;
    EXPECT_TRUE(Has(run.Err, "hentraEn-publish: " + std::string(row.Said))) << run.Err;
    EXPECT_FALSE(Has(run.Err, "Vokta")) << "a file that was signed without a fault is not blamed:\n"
                                        << run.Err;
    EXPECT_EQ(Count(run.Err, "\n"), row.ErrLines) << run.Err;
    const auto after = Snapshot(mirror);
    for (const auto& [path, state] : after)
        EXPECT_TRUE(before.contains(path)) << path << " was left behind";
    for (const auto& [path, state] : before)
        EXPECT_EQ(after.at(path) == state, !(row.ChangesTheFile && path == "ftp/64/dunka.exe"))
            << path << (path.find("catalogue") != std::string::npos ? " (a published catalogue)" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PublishFaultTest,
    testing::Values(
        FaultRow{"refused", "echo 'minisign: refused by the stand-in' >&2; exit 1",
                 "ftp/64/dunka.exe: minisign could not sign it: minisign: refused by the stand-in"},
        // Still being copied: the file grows while minisign reads it.
        FaultRow{"appended", "printf ' and more' >>\"$file\"", "ftp/64/dunka.exe: changed while publishing",
                 true},
        FaultRow{"another key",
                 "for i in \"${!args[@]}\"; do [ \"${args[$i]}\" != -s ] || args[i+1]=$OTHER_KEY; done",
                 "ftp/64/dunka.exe: its new signature does not verify with"},
        // Without its time the signature cannot give the catalogue the file's signing time.
        FaultRow{"no time",
                 "for i in \"${!args[@]}\"; do\n"
                 "  [ \"${args[$i]}\" != -t ] || args[i+1]=${args[i+1]/timestamp:/timestamp:soon}\n"
                 "done",
                 "ftp/64/dunka.exe: its new signature does not carry the trusted comment asked for"},
        // Ctrl-C reaches the whole process group: minisign and the publisher alike. The status is
        // the shell's for a command Ctrl-C ended.
        FaultRow{"interrupted", "kill -INT $PPID; exit 130", "interrupted: every signature and catalogue of",
                 false, 1, 130}),
    [](const testing::TestParamInfo<FaultRow>& info) {
        std::string name = info.param.Name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

std::string Utc(std::int64_t instant) {
    char text[40];
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm utc{};
    gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// The last publish came from a clock ahead of this one: a catalogue or signature signed now
// would be older than the one it replaces, and every updater that took that one would refuse it
// as rolled back. Refused before anything changes, naming both times; --force signs one second
// after the published one, unless that is so far ahead that updaters would refuse it as made in
// the future.
struct ClockRow {
    const char* Name;
    std::int64_t Ahead; // how far the earlier publish's clock ran ahead of this one
    bool Force;
    std::vector<std::string> Said; // lines in err, each with the published and the new time
};

void PrintTo(const ClockRow& row, std::ostream* out) {
    *out << row.Name;
}

class PublishClockTest : public PublishTest, public testing::WithParamInterface<ClockRow> {};

TEST_P(PublishClockTest, ANewSignatureIsLaterThanThePublishedOne) {
    const ClockRow& row = GetParam();
    const std::int64_t now = clock + 1000;
    const Ran ahead = Publish([&](PublishOptions& options) { options.Now = now + row.Ahead; });
    ASSERT_EQ(ahead.Status, 0) << ahead.Err;
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const auto before = Snapshot(mirror);

    const Ran run = Publish([&](PublishOptions& options) {
        options.Now = now;
        options.Force = row.Force;
    });
    const std::string published = TempWorld::ReadFile(mirror + "/ftp/64/catalogue.txt.minisig");
    if (row.Said.empty()) {
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(SignedAt(mirror + "/ftp/64/catalogue.txt"), ahead.At + 1);
        EXPECT_EQ(SignedAt(mirror + "/ftp/64/dunka.exe"), ahead.At + 1);
        EXPECT_TRUE(Verifies(mirror + "/ftp/64/catalogue.txt"));
        EXPECT_TRUE(Verifies(mirror + "/ftp/64/dunka.exe"));
        EXPECT_TRUE(Has(run.Out, "ftp/64/catalogue.txt: signed at " + Utc(ahead.At + 1) +
                                     ", one second after the published one (" + Utc(ahead.At) +
                                     "), as --force asked; this computer's clock says " + Utc(now)))
            << run.Out;
        EXPECT_EQ(Count(run.Out, "one second after"), 2u) << run.Out;
        EXPECT_EQ(CatalogueOf("ftp/64/")->Files.at("dunka.exe").Signed, ahead.At + 1);
        return;
    }
    EXPECT_EQ(run.Status, 1) << run.Out;
    for (std::string line : row.Said) {
        for (const auto& [mark, instant] :
             {std::pair{"@AHEAD+1", ahead.At + 1}, {"@AHEAD", ahead.At}, {"@NOW", now}})
            for (std::size_t at = line.find(mark); at != std::string::npos; at = line.find(mark))
                line.replace(at, std::string(mark).size(), Utc(instant));
        EXPECT_TRUE(Has(run.Err, "hentraEn-publish: " + line)) << line << "\nin:\n" << run.Err;
    }
    EXPECT_EQ(Snapshot(mirror), before) << "a refused publish changed the mirror";
}

// Times depend on the run's clock, which the rows cannot know: "@AHEAD" (the earlier publish's),
// "@AHEAD+1" and "@NOW" are filled in by the test.
std::vector<ClockRow> ClockRows() {
    return {
        {"two hours ahead",
         7200,
         false,
         {"ftp/64/catalogue.txt: the published one was signed at @AHEAD, and this "
          "computer's clock says @NOW: a new one must be later, or every updater "
          "refuses it as rolled back. Wait until @AHEAD+1, or check this computer's "
          "clock and run again with --force",
          "ftp/64/dunka.exe: its published signature was signed at @AHEAD"}},
        {"two hours ahead, forced", 7200, true, {}},
        {"the same second", 0, false, {"ftp/64/catalogue.txt: the published one was signed at @AHEAD"}},
        {"two days ahead, forced",
         2 * 86400,
         true,
         {"ftp/64/catalogue.txt: the published one was signed at @AHEAD, more than a day ahead of this "
          "computer's "
          "clock (@NOW)"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Rows, PublishClockTest, testing::ValuesIn(ClockRows()),
                         [](const testing::TestParamInfo<ClockRow>& info) {
                             std::string name = info.param.Name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Another publish of the same mirror holds its lock: this one stops at once, says why (not the
// key) and changes nothing; once the lock is free the same command publishes.
TEST_F(PublishTest, AnotherPublishOfTheMirrorStopsThisOne) {
    ASSERT_EQ(Publish().Status, 0);
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const auto before = Snapshot(mirror);
    const std::string command =
        "-s " + Quoted(key.SecretFile) + " -p " + Quoted(publicKey) + " " + Quoted(mirror);
    {
        const int lock = open((mirror + "/.hentraEn-publish.lock").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        const Ran run = Command(command);
        close(lock);
        EXPECT_EQ(run.Status, 1) << run.Out;
        EXPECT_TRUE(Has(run.Out, "another publish of this mirror is running")) << run.Out;
        EXPECT_FALSE(Has(run.Out, "key")) << run.Out;
        EXPECT_EQ(Snapshot(mirror), before);
    }
    const Ran free = Command(command);
    EXPECT_EQ(free.Status, 0) << free.Out;
    EXPECT_TRUE(Has(free.Out, "ftp/64/: signed dunka.exe")) << free.Out;
}

// A key with a password, as minisign -G makes it: the publisher asks for it once, on the
// terminal, with echo off, and every file and catalogue is signed with it; minisign itself never
// asks. The command runs on a pseudo-terminal, and the password is typed at each prompt seen, its
// own or minisign's "Password: ".
TEST_F(PublishTest, APasswordIsAskedOncePerRun) {
    const std::string password = "correct horse 7";
    const std::string secret = world.Root + "/keys/protected.key";
    const std::string pub = world.Root + "/keys/protected.pub";
    ASSERT_TRUE(MakeKeyWithPassword(pub, secret, password)) << "minisign -G made no key with a password";
    const std::string small = world.Root + "/small";
    for (const std::string name : {"Vokta.exe", "dunka.exe", "regna.exe"})
        TempWorld::WriteFile(small + "/ftp/64/" + name, name + " build 1");

    const std::string prompt = "Password for " + secret + ": ";
    const Ran run = OnTerminal({HENTRA_PUBLISH, "-s", secret, "-p", pub, small},
                               {{prompt, password}, {"Password: ", password}});
    const std::string& seen = run.Out;
    EXPECT_EQ(run.Status, 0) << seen;
    EXPECT_EQ(Count(seen, prompt), 1u) << seen;
    EXPECT_EQ(Count(seen, "assword"), 1u) << "minisign asked too:\n" << seen;
    EXPECT_FALSE(Has(seen, password)) << "the password was echoed:\n" << seen;
    EXPECT_TRUE(Has(seen, "3 signed, 0 kept, 0 skipped, 1 catalogues signed, 0 failures")) << seen;
    for (const std::string name : {"Vokta.exe", "dunka.exe", "regna.exe", "catalogue.txt"})
        EXPECT_EQ(
            Shell("minisign -V -q -p " + Quoted(pub) + " -m " + Quoted(small + "/ftp/64/" + name)).Status, 0)
            << name;
}

// --check judges a published mirror as the updater would, and as a web server running as another
// user serves it. Each row damages a copy of a freshly published mirror in one way and names a
// line the check must print.
TEST_F(PublishTest, CheckFindsWhatAnUpdaterWouldRefuse) {
    ASSERT_EQ(Publish().Status, 0);
    world.SetEnv("SECRET_KEY", key.SecretFile);
    const auto check = [&](const std::string& folder) {
        return Command("--check -p " + Quoted(publicKey) + " " + Quoted(folder));
    };
    const Ran clean = check(mirror);
    EXPECT_EQ(clean.Status, 0) << clean.Out;
    EXPECT_TRUE(Has(clean.Out, ": 6 programs and 2 catalogues check out")) << clean.Out;

    const struct {
        const char* Damage; // shell lines run in the copy
        std::vector<std::string> Lines;
    } rows[] = {
        {"t=$(stat -c %Y ftp/64/dunka.exe); printf D | dd of=ftp/64/dunka.exe bs=1 conv=notrunc status=none; "
         "touch -d @$t ftp/64/dunka.exe",
         {"ftp/64/dunka.exe: does not match its signature",
          "ftp/64/dunka.exe: catalogue.txt lists another BLAKE2b hash"}},
        {"touch -d '2020-01-01 00:00:00 UTC' ftp/dunka.exe",
         {"ftp/dunka.exe: catalogue.txt lists the time "}},
        {"echo new >ftp/64/new.exe",
         {"ftp/64/new.exe: no signature", "ftp/64/new.exe: not listed in catalogue.txt"}},
        {"rm ftp/64/dunka.exe ftp/64/dunka.exe.minisig",
         {"ftp/64/dunka.exe: listed in catalogue.txt, but not a program file of the folder"}},
        // The 32-bit build with its own signature, put where the 64-bit one belongs.
        {"cp -p ftp/Vokta.exe ftp/Vokta.exe.minisig ftp/64/", {"ftp/64/Vokta.exe: signed for ftp/Vokta.exe"}},
        {"rm ftp/64/catalogue.txt.minisig", {"ftp/64/catalogue.txt: no signature"}},
        {"cp -p ftp/catalogue.txt.minisig ftp/64/", {"ftp/64/catalogue.txt: does not match its signature"}},
        // Published under umask 077: the web server, another user, answers 403.
        {"chmod 644 ftp/64/dunka.exe && chmod 600 ftp/64/dunka.exe.minisig",
         {"ftp/64/dunka.exe.minisig: others cannot read it (0600), though they can read dunka.exe (0644)"}},
        {"chmod 644 ftp/*.exe && chmod 640 ftp/catalogue.txt ftp/catalogue.txt.minisig",
         {"ftp/catalogue.txt: others cannot read it (0640), though they can read Vokta.exe (0644)",
          "ftp/catalogue.txt.minisig: others cannot read it (0640)"}},
        {"chmod 640 ftp/64/dunka.exe && chmod 600 ftp/64/dunka.exe.minisig",
         {"ftp/64/dunka.exe.minisig: its group cannot read it (0600), though the group of dunka.exe can "
          "(0640)"}},
        {"rm ftp/64/dunka.exe", {"ftp/64/dunka.exe.minisig: a signature whose program is gone"}},
        {"printf x >ftp/64/.hentraEn-tmp-0123456789abcdef-dunka.exe.minisig",
         {"ftp/64/.hentraEn-tmp-0123456789abcdef-dunka.exe.minisig: left by a publish that was stopped"}},
        // Signed 22 hours ago, expiring in 2: less than a quarter of its life is left.
        {"now=$(date +%s); minisign -S -q -s \"$SECRET_KEY\" -m ftp/64/catalogue.txt -t "
         "\"$(printf 'timestamp:%s\\tfile:ftp/64/catalogue.txt\\texpires:%s' $((now - 79200)) $((now + "
         "7200)))\"",
         {"ftp/64/catalogue.txt: expires at "}},
    };
    for (const auto& row : rows) {
        const std::string copy = world.Root + "/copy";
        fs::remove_all(copy);
        ASSERT_EQ(Shell("cp -a " + Quoted(mirror) + " " + Quoted(copy) + " && cd " + Quoted(copy) + " && " +
                        row.Damage)
                      .Status,
                  0)
            << row.Damage;
        const Ran run = check(copy);
        EXPECT_EQ(run.Status, 1) << row.Damage << "\n" << run.Out;
        for (const std::string& line : row.Lines)
            EXPECT_TRUE(Has(run.Out, "\n" + line) || run.Out.starts_with(line))
                << row.Damage << ": no " << line << " in\n"
                << run.Out;
    }
}

} // namespace
