// The maker's tool, run as the maker runs it, on a mirror of its own with the real minisign:
// every signature it leaves verifies with minisign and names its folder, each catalogue lists
// exactly the folder's programs with the signing time of each one's own signature, republishing
// unchanged files changes nothing, a changed file is signed again, a folder without programs is
// left without a catalogue, and a failure leaves nothing half-written.
#include "platform/ServerCatalogue.h"
#include "platform/Signature.h"
#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/TempWorld.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct Ran {
    int Status = -1;
    std::string Out;
};

// Runs a command line through the shell (arguments here are the test's own, quoted).
Ran Shell(const std::string& command) {
    Ran run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t read = 0;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, read);
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Every file under root: its bytes and its modification time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        struct stat info {};
        stat(entry.path().c_str(), &info);
        files[fs::relative(entry.path(), root).string()] =
            std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":" +
            TempWorld::ReadFile(entry.path().string());
    }
    return files;
}

platform::Digest HashOf(const std::string& bytes) {
    platform::Digest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size(), nullptr, 0);
    return digest;
}

class PublishTest : public testing::Test {
protected:
    void SetUp() override {
        key = MakeMinisignKey(world.Root + "/keys");
        TempWorld::WriteFile(world.Root + "/keys/key.pub", "untrusted comment: test key\n" + key.Public + "\n");
        for (const std::string folder : {"ftp/", "ftp/64/"})
            for (const std::string name : {"Vokta.exe", "dunka.exe", "a b.exe"})
                TempWorld::WriteFile(mirror + "/" + folder + name, folder + name + " build 1");
    }
    Ran Publish(const std::string& extra = "") {
        return Shell(std::string(HENTRA_PUBLISH) + " -s " + Quoted(key.SecretFile) + " -p " +
                     Quoted(world.Root + "/keys/key.pub") + " " + extra + " " + Quoted(mirror));
    }
    bool Verifies(const std::string& file) {
        return Shell("minisign -V -q -p " + Quoted(world.Root + "/keys/key.pub") + " -m " + Quoted(file)).Status == 0;
    }
    std::string TrustedCommentOf(const std::string& file) {
        const std::string text = TempWorld::ReadFile(file + ".minisig");
        const std::size_t at = text.find("\ntrusted comment: ") + 18;
        return text.substr(at, text.find('\n', at) - at);
    }
    std::optional<platform::ServerCatalogue> CatalogueOf(const std::string& folder) {
        std::string problem;
        auto catalogue = platform::ParseCatalogue(
            TempWorld::ReadFile(mirror + "/" + folder + platform::CatalogueFileName), problem);
        EXPECT_TRUE(catalogue) << folder << ": " << problem;
        return catalogue;
    }

    TempWorld world;
    MinisignKey key;
    const std::string mirror = world.Root + "/mirror";
};

// One program signed by hand long ago keeps its signature, and the catalogue lists that
// signature's time for it, not the time of this publish.
TEST_F(PublishTest, EverySignatureVerifiesAndNamesItsFolder) {
    const std::int64_t handSigned = 1700000000;
    MinisignSign(mirror + "/ftp/64/Vokta.exe", key, {"-t", TrustedComment(handSigned, "ftp/64/Vokta.exe")});
    const std::int64_t started = std::time(nullptr);
    const Ran run = Publish();
    const std::int64_t ended = std::time(nullptr);
    ASSERT_EQ(run.Status, 0) << run.Out;
    EXPECT_NE(run.Out.find("ftp/64/: kept Vokta.exe"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("5 signed, 1 kept, 0 skipped, 2 catalogues signed, 0 failures"), std::string::npos)
        << run.Out;
    for (const std::string folder : {"ftp/", "ftp/64/"}) {
        for (const std::string name : {"Vokta.exe", "dunka.exe", "a b.exe"}) {
            const std::string file = mirror + "/" + folder + name;
            EXPECT_TRUE(Verifies(file)) << file;
            EXPECT_NE(TrustedCommentOf(file).find("\tfile:" + folder + name), std::string::npos) << file;
        }
        const std::string catalogueFile = mirror + "/" + folder + platform::CatalogueFileName;
        EXPECT_TRUE(Verifies(catalogueFile)) << catalogueFile;
        const std::string comment = TrustedCommentOf(catalogueFile);
        EXPECT_NE(comment.find("\tfile:" + folder + "catalogue.txt\texpires:"), std::string::npos) << comment;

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
            if (folder + name == "ftp/64/Vokta.exe")
                EXPECT_EQ(entry.Signed, handSigned);
            else
                EXPECT_TRUE(entry.Signed >= started && entry.Signed <= ended)
                    << name << " signed at " << entry.Signed;
        }
    }
}

TEST_F(PublishTest, RepublishingChangesNothingButWhatChanged) {
    ASSERT_EQ(Publish().Status, 0);
    const auto before = Snapshot(mirror);
    const Ran again = Publish();
    EXPECT_EQ(again.Status, 0) << again.Out;
    EXPECT_NE(again.Out.find("0 signed, 6 kept"), std::string::npos) << again.Out;
    EXPECT_EQ(Snapshot(mirror), before) << "republishing unchanged files changed the mirror";

    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const Ran changed = Publish();
    EXPECT_EQ(changed.Status, 0) << changed.Out;
    EXPECT_NE(changed.Out.find("ftp/64/: signed dunka.exe"), std::string::npos) << changed.Out;
    EXPECT_NE(changed.Out.find("1 signed, 5 kept, 0 skipped, 1 catalogues signed"), std::string::npos) << changed.Out;
    EXPECT_TRUE(Verifies(mirror + "/ftp/64/dunka.exe"));
    const auto after = Snapshot(mirror);
    for (const auto& [path, state] : before) {
        const bool redone = path == "ftp/64/dunka.exe" || path == "ftp/64/dunka.exe.minisig" ||
                            path.starts_with("ftp/64/catalogue.txt");
        EXPECT_EQ(after.at(path) == state, !redone) << path;
    }
}

// A file minisign was never asked about, or a key it cannot use: the status says so, and no
// signature or catalogue is left half-written.
TEST_F(PublishTest, AFailureIsReportedAndLeavesNothingHalfWritten) {
    fs::create_symlink(mirror + "/ftp/64/Vokta.exe", mirror + "/ftp/64/link.exe");
    TempWorld::WriteFile(world.Root + "/keys/broken.key", "not a secret key\n");
    const Ran run = Shell(std::string(HENTRA_PUBLISH) + " -s " + Quoted(world.Root + "/keys/broken.key") + " -p " +
                          Quoted(world.Root + "/keys/key.pub") + " " + Quoted(mirror));
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_NE(run.Out.find("skipped link.exe: not a regular file"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("could not sign"), std::string::npos) << run.Out;
    for (const auto& [path, state] : Snapshot(mirror))
        EXPECT_FALSE(path.ends_with(".minisig") || path.ends_with(".new") || path.ends_with("catalogue.txt"))
            << path << " was left behind";

    const Ran usage = Shell(std::string(HENTRA_PUBLISH) + " --expires 0 " + Quoted(mirror));
    EXPECT_EQ(usage.Status, 2) << usage.Out;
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
    EXPECT_EQ(removing.Status, 0) << removing.Out;
    EXPECT_NE(removing.Out.find("ftp/: no program files: left without a catalogue"), std::string::npos)
        << removing.Out;
    EXPECT_NE(removing.Out.find("ftp/: removed catalogue.txt of an earlier publish"), std::string::npos)
        << removing.Out;
    EXPECT_NE(removing.Out.find("ftp/: removed catalogue.txt.minisig of an earlier publish"),
              std::string::npos)
        << removing.Out;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale + ".minisig"));
    EXPECT_EQ(Snapshot(mirror + "/ftp/64"), catalogue64) << "the 64-bit folder changed";

    const Ran again = Publish();
    EXPECT_EQ(again.Status, 0) << again.Out;
    EXPECT_NE(again.Out.find("ftp/: no program files: left without a catalogue"), std::string::npos)
        << again.Out;
    EXPECT_EQ(again.Out.find("removed"), std::string::npos) << again.Out;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(mirror + "/ftp"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"64"});
}

// A signature without a readable time cannot give the catalogue the file's signing time: the
// file fails, and its folder keeps the catalogue it had rather than list a state it is not in.
// The stand-in minisign signs whatever it is asked with the time made unreadable.
TEST_F(PublishTest, ASignatureWithoutATimeFailsItsFileAndKeepsTheFoldersCatalogue) {
    ASSERT_EQ(Publish().Status, 0);
    const auto before = Snapshot(mirror);
    TempWorld::WriteFile(mirror + "/ftp/64/dunka.exe", "ftp/64/dunka.exe build 2");
    const std::string found = Shell("command -v minisign").Out;
    const std::string real = found.substr(0, found.find('\n'));
    const std::string rewrite =
        "#!/bin/bash\n"
        "args=(\"$@\")\n"
        "for i in \"${!args[@]}\"; do\n"
        "  [ \"${args[$i]}\" != -t ] || args[i+1]=${args[i+1]/timestamp:/timestamp:soon}\n"
        "done\n";
    TempWorld::WriteFile(world.Root + "/bin/minisign", rewrite + "exec " + real + " \"${args[@]}\"\n");
    fs::permissions(world.Root + "/bin/minisign", fs::perms::owner_all);
    world.SetEnv("PATH", world.Root + "/bin:" + std::getenv("PATH"));

    const Ran run = Publish();
    EXPECT_EQ(run.Status, 1) << run.Out;
    EXPECT_NE(run.Out.find("the new signature of " + mirror +
                           "/ftp/64/dunka.exe does not carry the trusted comment"),
              std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("ftp/64/: catalogue.txt not written: 1 of 3 programs failed"), std::string::npos)
        << run.Out;
    const auto after = Snapshot(mirror);
    for (const auto& [path, state] : before)
        EXPECT_EQ(after.at(path) == state, path != "ftp/64/dunka.exe") << path;
    EXPECT_EQ(after.size(), before.size()) << "a file was left behind";
}

} // namespace
