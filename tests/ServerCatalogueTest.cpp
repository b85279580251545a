// The catalogue's text, as the publishing tool writes it and the updater reads it back.
#include "platform/ServerCatalogue.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

using platform::ParseCatalogue;
using platform::ServerCatalogue;

// 128 lower-case hex digits, the only hash text the parser takes; a value-initialised hash is
// written as exactly this, as the row check in the first test shows.
const std::string Hash0(128, '0');
// Another well-formed lower-case hash, so the two rows of the out-of-order case differ and only
// the order of the names can make it fail.
const std::string HashF = std::string(126, 'a') + "ff";
// The largest int64, used as a signing time to show the top of the range survives a round trip;
// one more, 9223372036854775808, is refused below.
constexpr std::int64_t Latest = std::numeric_limits<std::int64_t>::max();

// Two rows that test edges the writer and the parser must agree on: a name with a space, which is
// no field separator, a zero size and time, and a hash of repeated 0xab bytes beside the all-zero
// one.
ServerCatalogue Sample() {
    ServerCatalogue catalogue;
    catalogue.Folder = "ftp/64/";
    // The two times differ, so a writer or reader that swaps MTIME and SIGNED shows.
    catalogue.Files["Vokta.exe"] = {.Size = 1048576, .Modified = 1713188700, .Signed = 1713189300};
    catalogue.Files["a b.exe"] = {.Size = 0, .Modified = 0, .Signed = Latest};
    catalogue.Files["a b.exe"].Hash.fill(0xab);
    return catalogue;
}

TEST(ServerCatalogue, WrittenTextReadsBackToTheSameValues) {
    const ServerCatalogue catalogue = Sample();
    const std::string text = platform::WriteCatalogue(catalogue);
    EXPECT_EQ(text.substr(0, 36), "hentraEn-catalogue 2\nfolder ftp/64/\n");
    // The leading LF pins the row to a line start; fields come as name, size, modification time,
    // signing time and hash, split by tabs, and the row ends in LF.
    EXPECT_NE(text.find("\nVokta.exe\t1048576\t1713188700\t1713189300\t" + std::string(128, '0') + "\n"),
              std::string::npos)
        << text;
    std::string problem;
    // The reader says why it refused through problem; on success the whole catalogue, folder and
    // every row, must compare equal to what was written.
    const auto parsed = ParseCatalogue(text, problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, catalogue);
}

TEST(ServerCatalogue, AnythingButTheExactFormatIsRefused) {
    const std::string head = "hentraEn-catalogue 2\nfolder ftp/64/\n";
    const char* const unreadable = "line 3: a size, time or hash that cannot be read";
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "the last line has no end"},
        {"no final line end", head + "a.exe\t1\t2\t3\t" + Hash0, "the last line has no end"},
        // The first version had no signing time; nothing released ever read it.
        {"version 1", "hentraEn-catalogue 1\nfolder ftp/64/\na.exe\t1\t2\t" + Hash0 + "\n",
         "not a catalogue of this version"},
        {"a later version", "hentraEn-catalogue 3\nfolder ftp/64/\n", "not a catalogue of this version"},
        {"CR LF", "hentraEn-catalogue 2\r\nfolder ftp/64/\r\n", "not a catalogue of this version"},
        {"no folder line", "hentraEn-catalogue 2\n", "no folder line"},
        {"folder from the root", "hentraEn-catalogue 2\nfolder /ftp/64/\n",
         "the folder is not a folder path"},
        {"folder upwards", "hentraEn-catalogue 2\nfolder ftp/../\n", "the folder is not a folder path"},
        {"a line of version 1", head + "a.exe\t1\t2\t" + Hash0 + "\n", "line 3: not five fields"},
        {"six fields", head + "a.exe\t1\t2\t3\t" + Hash0 + "\tx\n", "line 3: not five fields"},
        {"blank line", head + "\n", "line 3: not five fields"},
        {"dot dot", head + "..\t1\t2\t3\t" + Hash0 + "\n", "line 3: not a program's name"},
        // What the tool writes beside the programs is never one of them.
        {"a signature", head + "a.exe.minisig\t1\t2\t3\t" + Hash0 + "\n", "line 3: not a program's name"},
        {"a hidden file", head + ".a.exe\t1\t2\t3\t" + Hash0 + "\n", "line 3: not a program's name"},
        {"a signed size", head + "a.exe\t+1\t2\t3\t" + Hash0 + "\n", unreadable},
        {"a leading zero", head + "a.exe\t01\t2\t3\t" + Hash0 + "\n", unreadable},
        // Zero with a sign would be written back without it: two texts for one catalogue.
        {"a negative zero", head + "a.exe\t-0\t2\t3\t" + Hash0 + "\n", unreadable},
        {"a size past 64 bits", head + "a.exe\t9223372036854775808\t2\t3\t" + Hash0 + "\n", unreadable},
        {"an empty signing time", head + "a.exe\t1\t2\t\t" + Hash0 + "\n", unreadable},
        {"a signed signing time", head + "a.exe\t1\t2\t-3\t" + Hash0 + "\n", unreadable},
        {"a signing time with a leading zero", head + "a.exe\t1\t2\t03\t" + Hash0 + "\n", unreadable},
        {"a signing time past 64 bits", head + "a.exe\t1\t2\t9223372036854775808\t" + Hash0 + "\n",
         unreadable},
        {"a signing time with a fraction", head + "a.exe\t1\t2\t3.5\t" + Hash0 + "\n", unreadable},
        {"an upper-case hash", head + "a.exe\t1\t2\t3\t" + std::string(128, 'A') + "\n", unreadable},
        {"a short hash", head + "a.exe\t1\t2\t3\t" + Hash0.substr(1) + "\n", unreadable},
        {"listed twice", head + "a.exe\t1\t2\t3\t" + Hash0 + "\na.exe\t1\t2\t3\t" + Hash0 + "\n",
         "line 4: names out of order or listed twice"},
        {"out of order", head + "b.exe\t1\t2\t3\t" + Hash0 + "\na.exe\t1\t2\t3\t" + HashF + "\n",
         "line 4: names out of order or listed twice"},
    };
    // Each case gets a fresh problem string, so a message left over from an earlier case cannot
    // satisfy the check.
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseCatalogue(c.text, problem)) << c.name;
        EXPECT_EQ(problem, c.reason) << c.name;
    }
    // Both header lines with their endings and no rows make a valid, empty catalogue, unlike the
    // empty text, which fails because its last line has no end.
    std::string problem;
    const auto empty = ParseCatalogue(head, problem);
    ASSERT_TRUE(empty) << problem;
    EXPECT_TRUE(empty->Files.empty());
}

} // namespace
