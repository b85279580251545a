// A server folder's key list: its text read and written as one (every list has one text), what
// is refused and why, and one version judged as a link of its chain with signatures minisign
// made: who may sign it, what its trusted comment must say, and when it must have been signed.
#include "platform/KeyListFile.h"
#include "platform/MirrorRules.h"

#include "tests/fixtures/Minisign.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

namespace {

// A public key in the text form the list's "root" and "signing" lines carry; the valid lists here
// use it for both kinds.
const std::string KeyA = "RWQ5hZt+yTVY0XxK3uZzeOj5gMya/a7VKMBqU9hmmqUyeSXCFCOTkfuO";

// Ends every line, the last one included, with "\n", so a list built here always passes the
// last-line-end check; an empty vector gives "", which the parser refuses with "the last line has
// no end".
std::string ListText(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(KeyListFile, ReadsWhatItWritesAndRefusesEverythingElseWithAReason) {
    const std::string good = ListText({"hentraEn-keys 1", "folder ftp/64/", "version 3", "expires 1797120000",
                                       "root " + KeyA, "signing " + KeyA});
    std::string problem;
    const auto list = platform::ParseServerKeyList(good, problem);
    ASSERT_TRUE(list) << problem;
    EXPECT_EQ(list->Folder, "ftp/64/");
    EXPECT_EQ(list->Version, 3);
    EXPECT_EQ(list->Expires, 1797120000);
    ASSERT_EQ(list->Roots.size(), 1u);
    // The same key is accepted as root and as signing key, while the rows below refuse a repeat
    // within one kind, so duplicates are judged per kind.
    EXPECT_EQ(list->Roots, list->Signing) << "one key may be both";
    // The writer must give back the parsed bytes exactly, so this text survives a parse and a
    // write unchanged.
    EXPECT_EQ(platform::WriteServerKeyList(*list), good);

    const std::string head = "hentraEn-keys 1\nfolder ftp/64/\nversion 3\nexpires 1797120000\n";
    const struct {
        const char* Case;
        std::string Text;
        // The exact text the parser must report; "empty" and "no last line end" share one, and so
        // do version 0 and version 03, since a leading zero is refused like a zero.
        std::string Problem;
    } refused[] = {
        {"empty", "", "the last line has no end"},
        {"no last line end", good.substr(0, good.size() - 1), "the last line has no end"},
        {"another format", "hentraEn-keys 2\n" + good.substr(good.find('\n') + 1),
         "not a key list of this version"},
        {"a catalogue", "hentraEn-catalogue 2\nfolder ftp/64/\n", "not a key list of this version"},
        {"CR LF", ListText({"hentraEn-keys 1\r"}), "not a key list of this version"},
        {"no signing key", head + "root " + KeyA + "\n",
         "too short for a folder, a version, an expiry and two keys"},
        {"a root key twice", head + "root " + KeyA + "\nroot RWQ" + KeyA.substr(3) + "\n",
         "line 6: a key listed twice"},
        {"version 0",
         ListText({"hentraEn-keys 1", "folder ftp/64/", "version 0", "expires 1", "root " + KeyA,
                   "signing " + KeyA}),
         "the version is not a number from 1"},
        {"a leading zero",
         ListText({"hentraEn-keys 1", "folder ftp/64/", "version 03", "expires 1", "root " + KeyA,
                   "signing " + KeyA}),
         "the version is not a number from 1"},
        {"no expiry",
         ListText({"hentraEn-keys 1", "folder ftp/64/", "version 3", "root " + KeyA, "signing " + KeyA,
                   "signing " + KeyA}),
         "no expiry line"},
        {"a folder outside",
         ListText(
             {"hentraEn-keys 1", "folder ../", "version 3", "expires 1", "root " + KeyA, "signing " + KeyA}),
         "the folder is not a folder path"},
        {"a root after a signing key", head + "signing " + KeyA + "\nroot " + KeyA + "\n",
         "line 6: a root key after the signing keys"},
        {"a signing key twice", head + "root " + KeyA + "\nsigning " + KeyA + "\nsigning " + KeyA + "\n",
         "line 7: a key listed twice"},
        {"a key with a blank after it", head + "root " + KeyA + " \nsigning " + KeyA + "\n",
         "line 5: not a public key"},
        {"a key cut short", head + "root " + KeyA.substr(0, 55) + "\nsigning " + KeyA + "\n",
         "line 5: not a public key"},
        {"a blank line", head + "root " + KeyA + "\n\nsigning " + KeyA + "\n",
         "line 6: neither a root nor a signing key"},
        {"larger than the limit", head + std::string(platform::KeyListLimit, 'x') + "\n",
         "larger than 16384 bytes"},
    };
    // Header faults come first: the "no expiry" row also repeats its signing key, yet only the
    // missing expiry is reported; the CR LF row fails on its first line because the "\r" stays
    // part of it.
    for (const auto& c : refused) {
        // Cleared each time so a message left by an earlier case cannot pass this one's
        // comparison.
        problem.clear();
        EXPECT_FALSE(platform::ParseServerKeyList(c.Text, problem)) << c.Case;
        EXPECT_EQ(problem, c.Problem) << c.Case;
    }
}

TEST(KeyListFile, HoldsAtMostItsLimitOfKeysOfAKind) {
    TempWorld world;
    platform::ServerKeyList list{"ftp/", 1, 1797120000, {}, {}};
    // Runs to KeyListMostKeys inclusive, so Signing ends one key over the limit.
    for (std::size_t i = 0; i <= platform::KeyListMostKeys; ++i) {
        platform::SigningKey key;
        // Only the first Id byte varies, keeping the keys distinct so the count, not the duplicate
        // check, is what refuses.
        key.Id[0] = static_cast<unsigned char>(i);
        list.Signing.push_back(key);
    }
    list.Roots.push_back(list.Signing.front());
    std::string problem;
    EXPECT_FALSE(platform::ParseServerKeyList(platform::WriteServerKeyList(list), problem));
    EXPECT_EQ(problem, "line 38: more than 32 keys of a kind");
    // Removing the extra key leaves exactly the limit, which must parse; problem still holds the
    // earlier message and is printed only if this fails.
    list.Signing.pop_back();
    EXPECT_TRUE(platform::ParseServerKeyList(platform::WriteServerKeyList(list), problem)) << problem;
}

// The list and its kept versions stand beside the programs: a publish never signs or lists them as
// programs. Only the names the tool writes are taken; anything near them is a program as before.
TEST(KeyListFile, ItsFilesAreNoPrograms) {
    // The list's own name and its kept versions keys.N.txt, with N a number from 1 written without
    // leading zeros.
    for (const char* name : {"keys.txt", "keys.1.txt", "keys.42.txt"}) {
        EXPECT_TRUE(platform::KeyListName(name)) << name;
        EXPECT_FALSE(platform::ProgramName(name)) << name;
    }
    // Near misses, each taken as a program: a zero or zero-padded number, an empty or non-numeric
    // middle, an extra suffix and a prefix.
    for (const char* name :
         {"keys.0.txt", "keys.01.txt", "keys..txt", "keys.x.txt", "keys.txt.bak", "mykeys.txt"}) {
        EXPECT_FALSE(platform::KeyListName(name)) << name;
        EXPECT_TRUE(platform::ProgramName(name)) << name;
    }
}

// Makes minisign-signed versions of a list in a temporary world: Root is the key the expectation
// trusts, Next the root the list names for the version after, Signing the signing key it names.
class KeyListLinkTest : public testing::Test {
protected:
    // The list of folder at version, naming Next as its root and Signing as its signing key, signed
    // by signer with comment (the list's own when empty).
    struct Signed {
        std::string Text;
        std::string Signature;
    };
    Signed Sign(const MinisignKey& signer, std::int64_t version, std::int64_t signedAt,
                const std::string& folder = "ftp/64/", std::string comment = {},
                std::vector<std::string> extra = {}) {
        // Expiry is a year past Now and the named keys are always Next and Signing, so lists of
        // one folder and version have the same text whatever key signs them.
        const platform::ServerKeyList list{folder,
                                           version,
                                           Now + 365 * 86400,
                                           {*platform::ParseSigningKey(Next.Public)},
                                           {*platform::ParseSigningKey(Signing.Public)}};
        // Each call gets its own keys.N.txt, so no earlier file is overwritten and each signature
        // covers the file just written.
        const std::string path = World.Root + "/keys." + std::to_string(++m_files) + ".txt";
        TempWorld::WriteFile(path, platform::WriteServerKeyList(list));
        // The signing time lives only in this trusted comment, not in the list text.
        if (comment.empty()) comment = platform::KeyListTrustedComment(list, signedAt);
        // Put first so flags passed in extra, such as "-l", follow the "-t" comment on minisign's
        // command line.
        extra.insert(extra.begin(), {"-t", comment});
        return {TempWorld::ReadFile(path), MinisignSign(path, signer, extra)};
    }

    // Defaults: trust Root alone for folder "ftp/64/", want version 2, require a signing time
    // later than a day before Now, and judge against Now as the current time.
    platform::KeyListExpectation Expect(std::int64_t version = 2, std::int64_t after = Now - 86400) const {
        return {{*platform::ParseSigningKey(Root.Public)}, "ftp/64/", version, after, Now};
    }

    // A fixed instant instead of the clock, so lists signed relative to it judge the same on every
    // run.
    static constexpr std::int64_t Now = 1765584000; // 13 December 2025
    TempWorld World;
    MinisignKey Root = MakeMinisignKey(World.Root + "/root");
    MinisignKey Next = MakeMinisignKey(World.Root + "/next");
    MinisignKey Signing = MakeMinisignKey(World.Root + "/signing");

private:
    int m_files = 0;
};

TEST_F(KeyListLinkTest, ALinkIsSignedByARootOfTheVersionBeforeForItsFolderVersionAndLaterTime) {
    // Signed a minute before Now: later than the expectation's Now - 86400 and not in the future,
    // so every check passes.
    const Signed good = Sign(Root, 2, Now - 60);
    const platform::KeyListLink link = platform::JudgeKeyList(good.Text, good.Signature, Expect());
    ASSERT_EQ(link.Fault, platform::KeyListFault::None) << link.Detail;
    // SignedAt comes from the timestamp in the trusted comment, here the Now - 60 given to Sign.
    EXPECT_EQ(link.SignedAt, Now - 60);
    EXPECT_EQ(link.List->Version, 2);
    // The accepted list's roots, here Next, are what the following version must be signed by.
    EXPECT_EQ(link.List->Roots, std::vector{*platform::ParseSigningKey(Next.Public)});

    const Signed legacy = Sign(Root, 2, Now - 60, "ftp/64/", {}, {"-l"});
    EXPECT_EQ(platform::JudgeKeyList(legacy.Text, legacy.Signature, Expect()).Fault,
              platform::KeyListFault::None)
        << "minisign's legacy signature over the bytes themselves";

    const platform::ServerKeyList other{"ftp/64/", 2, Now, {}, {}};
    Signed tamperedComment = good;
    // Only its length is used: it and the comment for Now - 59 differ only in a timestamp of equal
    // digit count, so the replacement at the first "timestamp:" swaps in text of the same length
    // and leaves what follows in place.
    const std::string comment = platform::KeyListTrustedComment(other, Now - 60);
    tamperedComment.Signature.replace(tamperedComment.Signature.find("timestamp:"), comment.size(),
                                      platform::KeyListTrustedComment(other, Now - 59));
    Signed tamperedText = good;
    // Nine characters replaced by nine, so the text stays a valid list and only the signature
    // check can refuse it.
    tamperedText.Text.replace(tamperedText.Text.find("version 2"), 9, "version 3");

    using Fault = platform::KeyListFault;
    // Each row is one signed list, the expectation it is judged by and the one fault it must
    // yield; equal times fail, as signedAt Now - 60 against an after of Now - 60 gives NotLater.
    const struct {
        const char* Case;
        Signed List;
        platform::KeyListExpectation Wanted;
        Fault Verdict;
    } cases[] = {
        {"signed by the signing key, not a root", Sign(Signing, 2, Now - 60), Expect(),
         Fault::NotSignedByRoot},
        {"signed by a key with a root's id",
         Sign(Root, 2, Now - 60),
         {{*platform::ParseSigningKey(KeyWithIdOf(Root.Public, Signing.Public))}, "ftp/64/", 2, 0, Now},
         Fault::SignatureMismatch},
        {"the list changed after signing", tamperedText, Expect(), Fault::SignatureMismatch},
        {"the trusted comment changed after signing", tamperedComment, Expect(), Fault::CommentMismatch},
        {"another folder's list", Sign(Root, 2, Now - 60, "ftp/"), Expect(), Fault::AnotherFolder},
        {"signed as another folder's",
         Sign(Root, 2, Now - 60, "ftp/64/", "timestamp:1\tfile:ftp/keys.txt\tversion:2"), Expect(),
         Fault::AnotherFolder},
        {"a version other than the next", Sign(Root, 3, Now - 60), Expect(), Fault::AnotherVersion},
        {"signed as another version",
         Sign(Root, 2, Now - 60, "ftp/64/", "timestamp:1\tfile:ftp/64/keys.txt\tversion:3"), Expect(0, 0),
         Fault::AnotherVersion},
        {"no version in the comment", Sign(Root, 2, Now - 60, "ftp/64/", "timestamp:1\tfile:ftp/64/keys.txt"),
         Expect(), Fault::Unreadable},
        {"signed no later than the version before", Sign(Root, 2, Now - 60), Expect(2, Now - 60),
         Fault::NotLater},
        {"signed two days ahead", Sign(Root, 2, Now + 2 * 86400), Expect(), Fault::SignedInTheFuture},
        {"no signature", {good.Text, "not a signature"}, Expect(), Fault::Unreadable},
    };
    for (const auto& c : cases) {
        const platform::KeyListLink judged = platform::JudgeKeyList(c.List.Text, c.List.Signature, c.Wanted);
        EXPECT_EQ(judged.Fault, c.Verdict) << c.Case << ": " << judged.Detail;
        // Whatever the fault, no list is handed back.
        EXPECT_FALSE(judged.List) << c.Case;
    }
}

// A hand-over's list carries the old and the new root's signatures one after another: either
// suffices, in any order, within the file's limit of signatures.
TEST_F(KeyListLinkTest, OneOfSeveralSignaturesInTheFileSuffices) {
    // Three lists of the same text, since Sign varies only the file name and the signer, so each
    // signature can be checked against byRoot.Text.
    const Signed byRoot = Sign(Root, 2, Now - 60);
    const Signed byNext = Sign(Next, 2, Now - 60);
    const Signed bySigning = Sign(Signing, 2, Now - 60);
    // Signature blocks are read in order: a broken block is passed over rather than ending the
    // search, but a root's block placed fifth after four others is not reached, giving
    // NotSignedByRoot.
    const struct {
        const char* Case;
        std::string Signatures;
        platform::KeyListFault Verdict;
    } cases[] = {
        {"the root's signature second", byNext.Signature + byRoot.Signature, platform::KeyListFault::None},
        {"the root's signature first", byRoot.Signature + byNext.Signature, platform::KeyListFault::None},
        {"neither by a root", byNext.Signature + bySigning.Signature,
         platform::KeyListFault::NotSignedByRoot},
        {"a broken block before the root's",
         "untrusted comment: x\nnot base64\ntrusted comment: y\nz\n" + byRoot.Signature,
         platform::KeyListFault::None},
        {"the root's past the limit",
         byNext.Signature + byNext.Signature + bySigning.Signature + byNext.Signature + byRoot.Signature,
         platform::KeyListFault::NotSignedByRoot},
    };
    for (const auto& c : cases) {
        const platform::KeyListLink judged = platform::JudgeKeyList(byRoot.Text, c.Signatures, Expect());
        EXPECT_EQ(judged.Fault, c.Verdict) << c.Case << ": " << judged.Detail;
    }
}

} // namespace
