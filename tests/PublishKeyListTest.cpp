// The maker's tool and a mirror's key lists, with the real minisign: the first list and each next
// one (its version, its keys, its signatures one per root key, every published version kept byte
// for byte), a hand-over from one root to another, refusals that leave the mirror as it was, a
// publish of programs refused with a key the list does not name, and --check following the chain
// as an updater that trusts the root would.
#include "platform/KeyListFile.h"
#include "publish/KeyListPublisher.h"
#include "tests/fixtures/PublishWorld.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace publishworld;

namespace {

struct KeyPair {
    std::string Secret; // keys/NAME.key
    std::string Public; // keys/NAME.pub
    platform::SigningKey Key;
    MinisignKey Minisign; // for MinisignSign
};

class KeyListTest : public PublishTest {
protected:
    void TearDown() override { ReleaseTheLock(); }

    // A key pair without a password as a maker names it: NAME.key beside NAME.pub.
    KeyPair MakeKey(const std::string& name) {
        const std::string base = world.Root + "/keys/" + name;
        const Ran made = Shell("minisign -G -W -p " + Quoted(base + ".pub") + " -s " + Quoted(base + ".key"));
        EXPECT_EQ(made.Status, 0) << made.Out;
        const platform::SigningKey key = KeyIn(base);
        return {base + ".key", base + ".pub", key, {platform::KeyText(key), base + ".key"}};
    }

    // The public key of base.pub.
    static platform::SigningKey KeyIn(const std::string& base) {
        const std::string text = TempWorld::ReadFile(base + ".pub");
        const std::size_t line = text.find('\n') + 1;
        return platform::ParseSigningKey(text.substr(line, text.find('\n', line) - line)).value();
    }

    // The key list publish as the command runs it, in-process with the test's clock a minute later
    // at every run (further changed by adjust).
    Ran PublishKeys(const std::vector<const KeyPair*>& signers, const std::vector<const KeyPair*>& signing,
                    const std::vector<const KeyPair*>& roots = {},
                    const std::function<void(KeyListOptions&)>& adjust = {}, const std::string& where = {}) {
        clock += 60;
        KeyListOptions options;
        options.Mirror = where.empty() ? mirror : where;
        for (const KeyPair* key : signers)
            options.SecretKeys.push_back(key->Secret);
        for (const KeyPair* key : signing)
            options.SigningKeys.push_back(key->Public);
        for (const KeyPair* key : roots)
            options.RootKeys.push_back(key->Public);
        options.Now = clock;
        if (adjust) adjust(options);
        std::ostringstream out;
        std::ostringstream err;
        Ran run;
        run.Status = ::PublishKeyList(options, out, err);
        run.Out = out.str();
        run.Err = err.str();
        run.At = options.Now;
        return run;
    }

    // The programs published with the signing key.
    Ran PublishWith(const KeyPair& signing) {
        return Publish([&](PublishOptions& options) {
            options.SecretKey = signing.Secret;
            options.PublicKey = signing.Public;
        });
    }

    std::string Read(const std::string& folder, const std::string& name) {
        return TempWorld::ReadFile(mirror + "/" + folder + name);
    }

    platform::ServerKeyList ListIn(const std::string& folder) {
        std::string problem;
        const auto list = platform::ParseServerKeyList(Read(folder, "keys.txt"), problem);
        EXPECT_TRUE(list) << folder << ": " << problem;
        return list.value_or(platform::ServerKeyList{});
    }

    // The file name of folder judged as a link signed by one of signers, as an updater would now.
    platform::KeyListLink Link(const std::string& folder, const std::string& name,
                               std::vector<platform::SigningKey> signers, std::int64_t version,
                               std::int64_t after = 0) {
        return platform::JudgeKeyList(Read(folder, name), Read(folder, name + ".minisig"),
                                      {std::move(signers), folder, version, after, std::time(nullptr)});
    }

    // Holds the mirror's lock as another publish would.
    void HoldTheLock() {
        m_heldLock = open((mirror + "/.hentraEn-publish.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(m_heldLock, 0);
        ASSERT_EQ(flock(m_heldLock, LOCK_EX | LOCK_NB), 0);
    }

    void ReleaseTheLock() {
        if (m_heldLock >= 0) close(m_heldLock);
        m_heldLock = -1;
    }

    int m_heldLock = -1;
};

// The keys of the signatures in a list's signature file, in their order.
std::vector<platform::KeyId> SignersOf(const std::string& signatures) {
    std::vector<platform::KeyId> signers;
    for (const std::string_view block : platform::SignatureBlocks(signatures)) {
        std::string problem;
        if (const auto parsed = platform::ParseMinisig(block, problem)) signers.push_back(parsed->Signer);
    }
    return signers;
}

const char* const Folders[] = {"ftp/", "ftp/64/"};

// The command itself writes the first list, readable by whoever reads the programs whatever the
// umask; the programs signed with its signing key check out against it from the root, and no key
// list file is taken for a program.
TEST_F(KeyListTest, TheFirstListIsSignedByTheRootAndNamesTheSigningKeys) {
    const KeyPair root = MakeKey("root");
    const KeyPair signing = MakeKey("signing");
    const mode_t saved = umask(077);
    const std::int64_t before = std::time(nullptr);
    const Ran run = Command("--keys " + Quoted(root.Secret) + " --signing " + Quoted(signing.Public) + " " +
                            Quoted(mirror));
    const std::int64_t after = std::time(nullptr);
    umask(saved);
    ASSERT_EQ(run.Status, 0) << run.Out;
    EXPECT_TRUE(Has(run.Out, "ftp/64/: signed keys.txt version 1 with " + root.Secret +
                                 " (1 root key, 1 signing key, expires "))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, "ftp/: the first key list: updaters follow it when they trust " + root.Public))
        << run.Out;
    EXPECT_TRUE(Has(run.Out, "2 key lists signed, 0 failures")) << run.Out;

    for (const std::string folder : Folders) {
        SCOPED_TRACE(folder);
        const platform::ServerKeyList list = ListIn(folder);
        EXPECT_EQ(list.Folder, folder);
        EXPECT_EQ(list.Version, 1);
        EXPECT_EQ(list.Roots, std::vector<platform::SigningKey>{root.Key});
        EXPECT_EQ(list.Signing, std::vector<platform::SigningKey>{signing.Key});
        const platform::KeyListLink link = Link(folder, "keys.txt", {root.Key}, 1);
        ASSERT_EQ(link.Fault, platform::KeyListFault::None) << link.Detail;
        EXPECT_GE(link.SignedAt, before);
        EXPECT_LE(link.SignedAt, after);
        EXPECT_EQ(list.Expires, link.SignedAt + 365 * 86400);
        EXPECT_EQ(TrustedCommentOf(mirror + "/" + folder + "keys.txt"),
                  platform::KeyListTrustedComment(list, link.SignedAt));
        EXPECT_TRUE(Shell("minisign -V -q -p " + Quoted(root.Public) + " -m " +
                          Quoted(mirror + "/" + folder + "keys.txt"))
                        .Status == 0);
        EXPECT_EQ(Read(folder, "keys.1.txt"), Read(folder, "keys.txt"));
        EXPECT_EQ(Read(folder, "keys.1.txt.minisig"), Read(folder, "keys.txt.minisig"));
        for (const std::string name : {"keys.txt", "keys.txt.minisig", "keys.1.txt", "keys.1.txt.minisig"})
            EXPECT_EQ(fs::status(mirror + "/" + folder + name).permissions(), static_cast<fs::perms>(0644))
                << name;
    }

    const Ran programs = PublishWith(signing);
    ASSERT_EQ(programs.Status, 0) << programs.Err;
    EXPECT_TRUE(Has(programs.Out, "6 signed, 0 kept, 0 skipped, 2 catalogues signed")) << programs.Out;
    EXPECT_EQ(CatalogueOf("ftp/64/")->Files.size(), 3u);
    const Ran check = Command("--check -p " + Quoted(root.Public) + " " + Quoted(mirror));
    EXPECT_EQ(check.Status, 0) << check.Out;
    EXPECT_TRUE(Has(check.Out, ": 6 programs, 2 catalogues and 2 key lists check out")) << check.Out;
}

// A new signing key: version 2, the roots as they were, signed by the root later than version 1.
// Version 1 stays as keys.1.txt byte for byte; a folder whose copy of it was lost gets it back
// from keys.txt, the other's is left as it is.
TEST_F(KeyListTest, TheNextListKeepsThePublishedVersionByteForByte) {
    const KeyPair root = MakeKey("root");
    const KeyPair first = MakeKey("first");
    const KeyPair second = MakeKey("second");
    const Ran one = PublishKeys({&root}, {&first});
    ASSERT_EQ(one.Status, 0) << one.Err;
    std::map<std::string, std::pair<std::string, std::string>> published;
    for (const std::string folder : Folders)
        published[folder] = {Read(folder, "keys.txt"), Read(folder, "keys.txt.minisig")};
    fs::remove(mirror + "/ftp/keys.1.txt");
    fs::remove(mirror + "/ftp/keys.1.txt.minisig");
    const auto copy64 = Snapshot(mirror + "/ftp/64").at("keys.1.txt");

    const Ran two = PublishKeys({&root}, {&second});
    ASSERT_EQ(two.Status, 0) << two.Err;
    EXPECT_TRUE(Has(two.Out, "ftp/: kept version 1 as keys.1.txt")) << two.Out;
    EXPECT_FALSE(Has(two.Out, "ftp/64/: kept version 1")) << two.Out;
    EXPECT_EQ(Snapshot(mirror + "/ftp/64").at("keys.1.txt"), copy64) << "a copy in place was written again";
    for (const std::string folder : Folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(Read(folder, "keys.1.txt"), published[folder].first);
        EXPECT_EQ(Read(folder, "keys.1.txt.minisig"), published[folder].second);
        EXPECT_EQ(Read(folder, "keys.2.txt"), Read(folder, "keys.txt"));
        EXPECT_EQ(Read(folder, "keys.2.txt.minisig"), Read(folder, "keys.txt.minisig"));
        const platform::ServerKeyList list = ListIn(folder);
        EXPECT_EQ(list.Version, 2);
        EXPECT_EQ(list.Roots, std::vector<platform::SigningKey>{root.Key});
        EXPECT_EQ(list.Signing, std::vector<platform::SigningKey>{second.Key});
        EXPECT_EQ(list.Expires, two.At + 365 * 86400);
        const platform::KeyListLink v1 = Link(folder, "keys.1.txt", {root.Key}, 1);
        ASSERT_EQ(v1.Fault, platform::KeyListFault::None) << v1.Detail;
        const platform::KeyListLink v2 = Link(folder, "keys.txt", v1.List->Roots, 2, v1.SignedAt);
        EXPECT_EQ(v2.Fault, platform::KeyListFault::None) << v2.Detail;
        EXPECT_EQ(v2.SignedAt, two.At);
    }
}

// The root passes from an old key to a new one: the hand-over list names the new root and is
// signed by both, the old one's signature first, so updaters that follow the old list take it;
// the next list is signed by the new root alone, and the old one is no root any more.
TEST_F(KeyListTest, AHandOverPassesTheRootToANewKey) {
    const KeyPair old = MakeKey("old");
    const KeyPair next = MakeKey("new");
    const KeyPair signing = MakeKey("signing");
    ASSERT_EQ(PublishKeys({&old}, {&signing}).Status, 0);

    const Ran handOver = PublishKeys({&old, &next}, {&signing}, {&next});
    ASSERT_EQ(handOver.Status, 0) << handOver.Err;
    EXPECT_TRUE(Has(handOver.Out, "ftp/: signed keys.txt version 2 with " + old.Secret + ", " + next.Secret))
        << handOver.Out;
    for (const std::string folder : Folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ListIn(folder).Roots, std::vector<platform::SigningKey>{next.Key});
        EXPECT_EQ(SignersOf(Read(folder, "keys.txt.minisig")),
                  (std::vector<platform::KeyId>{old.Key.Id, next.Key.Id}));
        for (const KeyPair* by : {&old, &next})
            EXPECT_EQ(Link(folder, "keys.txt", {by->Key}, 2).Fault, platform::KeyListFault::None);
    }

    const Ran after = PublishKeys({&next}, {&signing});
    ASSERT_EQ(after.Status, 0) << after.Err;
    for (const std::string folder : Folders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(SignersOf(Read(folder, "keys.txt.minisig")), std::vector<platform::KeyId>{next.Key.Id});
        EXPECT_EQ(Link(folder, "keys.txt", {next.Key}, 3).Fault, platform::KeyListFault::None);
        EXPECT_EQ(ListIn(folder).Roots, std::vector<platform::SigningKey>{next.Key}) << "the roots stay";
    }

    const auto before = Snapshot(mirror);
    const Ran refused = PublishKeys({&old}, {&signing});
    EXPECT_EQ(refused.Status, 1) << refused.Out;
    EXPECT_TRUE(Has(refused.Err, "hentraEn-publish: " + old.Secret +
                                     " is not a root of the published key list version 3 of ftp/64/"))
        << refused.Err;
    EXPECT_EQ(Snapshot(mirror), before);

    ASSERT_EQ(PublishWith(signing).Status, 0);
    const Ran check = Command("--check -p " + Quoted(old.Public) + " " + Quoted(mirror));
    EXPECT_EQ(check.Status, 0) << "the chain from the old root holds:\n" << check.Out;
}

// Whatever stops a key list publish, every file of the mirror is as it was: nothing was signed,
// copied or put in place in either folder.
TEST_F(KeyListTest, ARefusedKeyListChangesNothing) {
    const KeyPair root = MakeKey("root");
    const KeyPair second = MakeKey("second");
    const KeyPair other = MakeKey("other");
    const KeyPair signing = MakeKey("signing");
    const Ran published = PublishKeys({&root}, {&signing});
    ASSERT_EQ(published.Status, 0) << published.Err;
    // A secret key whose .pub beside it is another key's.
    const KeyPair mixed{world.Root + "/keys/mixed.key", world.Root + "/keys/mixed.pub", other.Key, {}};
    fs::copy_file(root.Secret, mixed.Secret);
    fs::copy_file(other.Public, mixed.Public);

    const struct {
        const char* Case;
        std::vector<const KeyPair*> Signers;
        std::function<void(KeyListOptions&)> Before; // what stands in the way
        std::string Said;
    } rows[] = {
        {"a key that is no root",
         {&other},
         {},
         other.Secret + " is not a root of the published key list version 1 of ftp/: updaters that follow it "
                        "would refuse the new list"},
        {"a clock not later",
         {&root},
         [&](KeyListOptions& options) { options.Now = published.At; },
         "ftp/keys.txt: the published one was signed at "},
        {"another publish holds the lock",
         {&root},
         [&](KeyListOptions&) { HoldTheLock(); },
         "another publish of this mirror is running"},
        {"a secret key with another's public key",
         {&root, &mixed},
         {},
         "ftp/keys.txt: its new signature by " + mixed.Secret + " does not verify with " + mixed.Public},
        {"minisign fails on the second folder's list, with the second key",
         {&root, &second},
         [&](KeyListOptions&) {
             StandInMinisignWhen("[[ $file == */ftp/64/.hentraEn-tmp-* && \" ${args[*]} \" == *" +
                                     second.Secret + "* ]]",
                                 "echo 'minisign: refused by the stand-in' >&2; exit 1");
         },
         "ftp/64/keys.txt: minisign could not sign it with " + second.Secret +
             ": minisign: refused by the stand-in"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        const auto before = Snapshot(mirror);
        const Ran run = PublishKeys(row.Signers, {&signing}, {}, row.Before);
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        EXPECT_TRUE(Has(run.Err, "hentraEn-publish: " + row.Said)) << run.Err;
        EXPECT_EQ(Snapshot(mirror), before) << "a refused key list publish changed the mirror";
        ReleaseTheLock();
    }
}

// The clock rule of every publish: with --force a list is signed one second after the published
// one, which updaters take as later.
TEST_F(KeyListTest, ForceSignsOneSecondAfterThePublishedList) {
    const KeyPair root = MakeKey("root");
    const KeyPair signing = MakeKey("signing");
    const Ran first = PublishKeys({&root}, {&signing});
    ASSERT_EQ(first.Status, 0) << first.Err;
    const Ran forced = PublishKeys({&root}, {&signing}, {}, [&](KeyListOptions& options) {
        options.Now = first.At;
        options.Force = true;
    });
    ASSERT_EQ(forced.Status, 0) << forced.Err;
    EXPECT_TRUE(Has(forced.Out, "ftp/64/keys.txt: signed at ")) << forced.Out;
    const platform::KeyListLink link = Link("ftp/64/", "keys.txt", {root.Key}, 2, first.At);
    EXPECT_EQ(link.Fault, platform::KeyListFault::None) << link.Detail;
    EXPECT_EQ(link.SignedAt, first.At + 1);
}

// A publish of programs with a key the folder's list does not name as a signing key is refused
// before anything is signed, naming the list's version; with a key it names, it goes on.
TEST_F(KeyListTest, AProgramKeyTheListDoesNotNameIsRefused) {
    const KeyPair root = MakeKey("root");
    const KeyPair first = MakeKey("first");
    const KeyPair second = MakeKey("second");
    ASSERT_EQ(PublishKeys({&root}, {&first}).Status, 0);
    const auto expectRefused = [&](const KeyPair& key, int version) {
        const auto before = Snapshot(mirror);
        const Ran run = PublishWith(key);
        EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
        for (const std::string folder : Folders)
            EXPECT_TRUE(Has(run.Err, "hentraEn-publish: " + key.Public +
                                         " is not a signing key of the key list version " +
                                         std::to_string(version) + " of " + folder +
                                         ": publish a new key list first (--keys)"))
                << run.Err;
        EXPECT_EQ(Count(run.Err, "\n"), 3u) << "one line per folder and the outcome, nothing else:\n"
                                            << run.Err;
        EXPECT_EQ(Snapshot(mirror), before);
    };
    expectRefused(second, 1);
    const Ran withFirst = PublishWith(first);
    ASSERT_EQ(withFirst.Status, 0) << withFirst.Err;
    EXPECT_TRUE(Has(withFirst.Out, "6 signed")) << withFirst.Out;

    ASSERT_EQ(PublishKeys({&root}, {&second}).Status, 0);
    expectRefused(first, 2);
    const Ran withSecond = PublishWith(second);
    EXPECT_EQ(withSecond.Status, 0) << withSecond.Err;
    EXPECT_TRUE(Has(withSecond.Out, "6 signed")) << "every program is signed again with the new key:\n"
                                                 << withSecond.Out;
}

// --check follows each folder's chain from the root it is given, as an updater that trusts that
// root: a mirror with three versions (the programs signed with the third's signing key) checks
// out; each row damages a copy of it in one way and names a line the check must print.
TEST_F(KeyListTest, CheckFollowsTheChainFromTheRoot) {
    clock = std::time(nullptr) - 10 * 86400;
    const KeyPair root = MakeKey("root");
    const KeyPair withdrawn = MakeKey("withdrawn");
    const KeyPair signing = MakeKey("signing");
    const KeyPair other = MakeKey("other");
    ASSERT_EQ(PublishKeys({&root}, {&withdrawn}).Status, 0);
    ASSERT_EQ(PublishWith(withdrawn).Status, 0);
    ASSERT_EQ(PublishKeys({&root}, {&signing}).Status, 0);
    ASSERT_EQ(PublishKeys({&root}, {&signing}).Status, 0);
    ASSERT_EQ(PublishWith(signing).Status, 0);
    const std::string copy = world.Root + "/copy";
    const auto check = [&](const KeyPair& given) {
        return Command("--check -p " + Quoted(given.Public) + " " + Quoted(copy));
    };
    // Times and modes kept, as the check compares them with the catalogues.
    const auto copyMirror = [&] {
        fs::remove_all(copy);
        ASSERT_EQ(Shell("cp -a " + Quoted(mirror) + " " + Quoted(copy)).Status, 0);
    };
    copyMirror();
    const Ran clean = check(root);
    ASSERT_EQ(clean.Status, 0) << clean.Out;
    EXPECT_TRUE(Has(clean.Out, ": 6 programs, 2 catalogues and 2 key lists check out")) << clean.Out;

    const auto resign = [&](const std::string& name, const KeyPair& key) {
        MinisignSign(copy + "/" + name, key.Minisign, {"-t", TrustedCommentOf(copy + "/" + name)});
    };
    // A fourth version published into the copy, valid for days.
    const auto fourth = [&](int days) {
        const Ran run = PublishKeys(
            {&root}, {&signing}, {}, [&](KeyListOptions& options) { options.ExpiresDays = days; }, copy);
        ASSERT_EQ(run.Status, 0) << run.Err;
    };
    const struct {
        const char* Case;
        std::function<void()> Damage;
        std::vector<std::string> Lines;
        const KeyPair* Given = nullptr; // the root given to the check; the mirror's own when null
    } rows[] = {
        {"a version signed by a key that is no root",
         [&] { resign("ftp/64/keys.2.txt", other); },
         {"ftp/64/keys.2.txt: not signed by a root of version 1: the chain from version 1 to 3 is broken "
          "there"}},
        {"a version missing",
         [&] {
             fs::remove(copy + "/ftp/keys.2.txt");
             fs::remove(copy + "/ftp/keys.2.txt.minisig");
         },
         {"ftp/keys.2.txt: missing: the chain from version 1 to 3 is broken there"}},
        {"another root given", [] {}, {"ftp/keys.1.txt: not signed by the root key " + other.Public}, &other},
        {"the newest version expired", [&] { fourth(1); }, {"ftp/64/keys.txt: expired at "}},
        {"the newest version expires within 30 days",
         [&] { fourth(20); },
         {"ftp/64/keys.txt: expires at ", ", within 30 days: publish a new key list (--keys)"}},
        {"a program signed by a withdrawn key",
         [&] { resign("ftp/64/dunka.exe", withdrawn); },
         {"ftp/64/dunka.exe: signed with a key that key list version 3 does not name as a signing key"}},
        {"a catalogue signed by a withdrawn key",
         [&] { resign("ftp/catalogue.txt", withdrawn); },
         {"ftp/catalogue.txt: signed with a key that key list version 3 does not name as a signing key"}},
        {"keys.txt not its copy",
         [&] {
             fs::copy_file(copy + "/ftp/64/keys.2.txt", copy + "/ftp/64/keys.3.txt",
                           fs::copy_options::overwrite_existing);
         },
         {"ftp/64/keys.txt: not the same as its copy keys.3.txt"}},
        {"keys.txt without its copy",
         [&] {
             fs::remove(copy + "/ftp/keys.3.txt");
             fs::remove(copy + "/ftp/keys.3.txt.minisig");
         },
         {"ftp/keys.txt: its copy keys.3.txt is missing"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Case);
        copyMirror();
        row.Damage();
        const Ran run = check(row.Given != nullptr ? *row.Given : root);
        EXPECT_EQ(run.Status, 1) << run.Out;
        for (const std::string& line : row.Lines)
            EXPECT_TRUE(Has(run.Out, line)) << "no " << line << " in\n" << run.Out;
    }
}

// Two root keys with passwords of their own, as at a hand-over: each password is asked once, on
// the terminal, before anything is signed, and handed to minisign for its key; minisign never asks.
TEST_F(KeyListTest, APasswordIsAskedOncePerKey) {
    const KeyPair signing = MakeKey("signing");
    const std::map<std::string, std::string> passwords = {{"old", "correct horse 7"},
                                                          {"new", "battery staple 9"}};
    std::vector<std::pair<std::string, std::string>> answers;
    std::vector<std::string> command{HENTRA_PUBLISH};
    for (const auto& [name, password] : passwords) {
        const std::string base = world.Root + "/keys/" + name;
        ASSERT_TRUE(MakeKeyWithPassword(base + ".pub", base + ".key", password)) << name;
        answers.emplace_back("Password for " + base + ".key: ", password);
        command.insert(command.end(), {"--keys", base + ".key"});
    }
    answers.emplace_back("Password: ", "minisign asked");
    command.insert(command.end(), {"--signing", signing.Public, mirror});

    const Ran run = OnTerminal(command, answers);
    EXPECT_EQ(run.Status, 0) << run.Out;
    for (const auto& [prompt, password] : answers) {
        EXPECT_EQ(Count(run.Out, prompt), prompt == "Password: " ? 0u : 1u) << prompt << " in\n" << run.Out;
        EXPECT_FALSE(Has(run.Out, password)) << "a password was echoed:\n" << run.Out;
    }
    EXPECT_TRUE(Has(run.Out, "2 key lists signed, 0 failures")) << run.Out;
    for (const std::string folder : Folders)
        for (const auto& [name, password] : passwords) {
            const platform::KeyListLink link =
                Link(folder, "keys.txt", {KeyIn(world.Root + "/keys/" + name)}, 1);
            EXPECT_EQ(link.Fault, platform::KeyListFault::None) << folder << name << ": " << link.Detail;
        }
}

// What a key list publish needs on its command line, and what has no place beside it.
TEST_F(KeyListTest, TheCommandLineOfAKeyListIsChecked) {
    const std::string m = Quoted(mirror);
    const struct {
        std::string Arguments;
        std::string Said;
    } rows[] = {
        {"--keys r.key " + m, "--keys needs at least one --signing key"},
        {"--signing s.pub " + m, "--signing and --root name the keys of a new key list: they go with --keys"},
        {"--keys r.key --signing s.pub -s s.key " + m,
         "--keys signs key lists with root keys: -s and -p have no place beside it"},
        {"--check --keys r.key --signing s.pub " + m,
         "--check changes nothing: --keys has no place beside it"},
        {"--keys a.key --keys b.key --keys c.key --keys d.key --keys e.key --signing s.pub " + m,
         "--keys at most 4 times"},
        {"--keys r.key --signing s.pub --expires 0 " + m, "--expires takes 1 to 3650 days"},
        {"--keys r.key --signing", "--signing needs a value"},
    };
    for (const auto& row : rows) {
        const Ran run = Command(row.Arguments);
        EXPECT_EQ(run.Status, 2) << row.Arguments << ": " << run.Out;
        EXPECT_TRUE(Has(run.Out, "hentraEn-publish: " + row.Said)) << row.Arguments << ": " << run.Out;
    }
}

} // namespace
