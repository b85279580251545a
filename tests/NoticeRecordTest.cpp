// The record of what the daily check's notices told, in the settings file: what one run saves the
// next one reads, a save keeps what other programs saved meanwhile, and a value that is not a
// record is none.
#include "app/NoticeRecord.h"
#include "platform/IniFile.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

namespace {

const std::string Folder64 = "http://mirror.example/ftp/64/";
const std::vector<std::string> Files{"Vokta.exe", "dunka.exe", "regna.exe"};

// Loads the file anew on each call, so it sees only what is saved on disk; a key with no entry
// reads as "(none)", while a key present with an empty value reads as "".
std::string OnDisk(const std::string& file, const std::string& section, const std::string& key) {
    return platform::IniFile::Load(file).Read(section, key).value_or("(none)");
}

TEST(NoticeRecord, WhatARunSavesTheNextReadsAndOtherProgramsKeepTheirs) {
    TempWorld world;
    const std::string file = world.WorkDir + "/kveldor.ini";
    TempWorld::WriteFile(file, "[STANDARD]\r\nDownloadServer=http://mirror.example\r\n");
    // Each value is the server copy's (number, time) and the time it was told; dunka.exe has no
    // number, saved below as an empty first field.
    const ToldVersions told{
        {Folder64 + "Vokta.exe", {{4512, 1709634030}, 1772325600}},
        {Folder64 + "dunka.exe", {{std::nullopt, 1709634030}, 1772325600}},
    };

    OpenSettings(file);
    // Another program of the suite saves while the check runs.
    platform::IniFile other = platform::IniFile::Load(file);
    other.Write("CATALOGUES", ExactSettingsKey(Folder64), "catalogue");
    other.SaveChanges(file);
    // The first argument is the record as it was before; here there was none.
    ASSERT_TRUE(SaveToldVersions({}, told));
    EXPECT_EQ(OnDisk(file, "NOTICES", ExactSettingsKey(Folder64 + "Vokta.exe")),
              "4512,1709634030,1772325600");
    EXPECT_EQ(OnDisk(file, "NOTICES", ExactSettingsKey(Folder64 + "dunka.exe")), ",1709634030,1772325600");
    EXPECT_EQ(OnDisk(file, "CATALOGUES", ExactSettingsKey(Folder64)), "catalogue");
    EXPECT_EQ(OnDisk(file, "STANDARD", "DownloadServer"), "http://mirror.example");

    // The next run.
    CloseSettings();
    OpenSettings(file);
    EXPECT_EQ(ReadToldVersions(Folder64, Files), told);
    // Keys are the exact folder plus file, so the parent folder's reads find none of ftp/64/'s
    // entries.
    EXPECT_EQ(ReadToldVersions("http://mirror.example/ftp/", Files), ToldVersions{}) << "another folder's";

    // dunka.exe was updated: it leaves the record.
    const ToldVersions left{*told.begin()};
    ASSERT_TRUE(SaveToldVersions(told, left));
    CloseSettings();
    OpenSettings(file);
    EXPECT_EQ(ReadToldVersions(Folder64, Files), left);
    // The entry that left reads as an empty value, not "(none)".
    EXPECT_EQ(OnDisk(file, "NOTICES", ExactSettingsKey(Folder64 + "dunka.exe")), "");
    EXPECT_EQ(OnDisk(file, "CATALOGUES", ExactSettingsKey(Folder64)), "catalogue");
}

TEST(NoticeRecord, AValueThatIsNotARecordIsNone) {
    // The record must be exactly three comma-separated fields with nothing around them, and only
    // the middle one may be empty; a letter O for a zero, a fourth field or a space all read as
    // none.
    const struct {
        const char* Value;
        std::optional<ToldVersion> Read;
    } cases[] = {
        {"4512,1709634030,1772325600", ToldVersion{{4512, 1709634030}, 1772325600}},
        {"4512,,1772325600", ToldVersion{{4512, std::nullopt}, 1772325600}},
        {"", std::nullopt},
        {"4512,1709634030", std::nullopt},
        {"4512,1709634030,", std::nullopt},
        {"4512,17O9634030,1772325600", std::nullopt},
        {"4512,1709634030,1772325600,7", std::nullopt},
        {"4512 ,1709634030,1772325600", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        // A fresh world for each case, so no settings carry over from the one before.
        TempWorld world;
        const std::string file = world.WorkDir + "/kveldor.ini";
        TempWorld::WriteFile(file, "[NOTICES]\r\n" + ExactSettingsKey(Folder64 + "Vokta.exe") + "=" +
                                       c.Value + "\r\n");
        OpenSettings(file);
        const ToldVersions read = ReadToldVersions(Folder64, Files);
        // A bad value drops the entry from the result rather than yielding an empty one.
        if (c.Read)
            EXPECT_EQ(read, (ToldVersions{{Folder64 + "Vokta.exe", *c.Read}}));
        else
            EXPECT_EQ(read, ToldVersions{});
    }
}

} // namespace
