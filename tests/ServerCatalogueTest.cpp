// The catalogue's text, as the publishing tool writes it and the updater reads it back.
#include "platform/ServerCatalogue.h"

#include <gtest/gtest.h>

namespace {

using platform::ParseCatalogue;
using platform::ServerCatalogue;

const std::string Hash0(128, '0');
const std::string HashF = std::string(126, 'a') + "ff";

ServerCatalogue Sample() {
    ServerCatalogue catalogue;
    catalogue.Folder = "ftp/64/";
    catalogue.Files["Vokta.exe"] = {1048576, 1713188700, {}};
    catalogue.Files["a b.exe"] = {0, 0, {}};
    catalogue.Files["a b.exe"].Hash.fill(0xab);
    return catalogue;
}

TEST(ServerCatalogue, WrittenTextReadsBackToTheSameValues) {
    const ServerCatalogue catalogue = Sample();
    const std::string text = platform::WriteCatalogue(catalogue);
    EXPECT_EQ(text.substr(0, 36), "hentraEn-catalogue 1\nfolder ftp/64/\n");
    std::string problem;
    const auto parsed = ParseCatalogue(text, problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, catalogue);
}

TEST(ServerCatalogue, AnythingButTheExactFormatIsRefused) {
    const std::string head = "hentraEn-catalogue 1\nfolder ftp/64/\n";
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"empty", "", "the last line has no end"},
        {"no final line end", head + "a.exe\t1\t2\t" + Hash0, "the last line has no end"},
        {"another version", "hentraEn-catalogue 2\nfolder ftp/64/\n", "not a catalogue of this version"},
        {"CR LF", "hentraEn-catalogue 1\r\nfolder ftp/64/\r\n", "not a catalogue of this version"},
        {"no folder line", "hentraEn-catalogue 1\n", "no folder line"},
        {"folder from the root", "hentraEn-catalogue 1\nfolder /ftp/64/\n", "the folder is not a folder path"},
        {"folder upwards", "hentraEn-catalogue 1\nfolder ftp/../\n", "the folder is not a folder path"},
        {"three fields", head + "a.exe\t1\t2\n", "line 3: not four fields"},
        {"five fields", head + "a.exe\t1\t2\t" + Hash0 + "\tx\n", "line 3: not four fields"},
        {"blank line", head + "\n", "line 3: not four fields"},
        {"dot dot", head + "..\t1\t2\t" + Hash0 + "\n", "line 3: not a file name"},
        {"a signed size", head + "a.exe\t+1\t2\t" + Hash0 + "\n", "line 3: a size, time or hash that cannot be read"},
        {"a leading zero", head + "a.exe\t01\t2\t" + Hash0 + "\n", "line 3: a size, time or hash that cannot be read"},
        {"a size past 64 bits", head + "a.exe\t9223372036854775808\t2\t" + Hash0 + "\n",
         "line 3: a size, time or hash that cannot be read"},
        {"an upper-case hash", head + "a.exe\t1\t2\t" + std::string(128, 'A') + "\n",
         "line 3: a size, time or hash that cannot be read"},
        {"a short hash", head + "a.exe\t1\t2\t" + Hash0.substr(1) + "\n",
         "line 3: a size, time or hash that cannot be read"},
        {"listed twice", head + "a.exe\t1\t2\t" + Hash0 + "\na.exe\t1\t2\t" + Hash0 + "\n",
         "line 4: names out of order or listed twice"},
        {"out of order", head + "b.exe\t1\t2\t" + Hash0 + "\na.exe\t1\t2\t" + HashF + "\n",
         "line 4: names out of order or listed twice"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseCatalogue(c.text, problem)) << c.name;
        EXPECT_EQ(problem, c.reason) << c.name;
    }
    std::string problem;
    const auto empty = ParseCatalogue(head, problem);
    ASSERT_TRUE(empty) << problem;
    EXPECT_TRUE(empty->Files.empty());
}

} // namespace
