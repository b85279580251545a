/*
 * Tests the cleaning of temporary folders against a throwaway world of real files, links and
 * environment variables. CleanFolderChecked empties one tree. Its outcome depends on the settings
 * the test writes just before it: whether pictures, as judged by UpperExtension and IsPictureFile,
 * are kept, and whether WebView2 data is deleted. CleanTemporaryFiles picks which folders to hand
 * to that walk: the data folder's tmp, TEMP, the Windows temp folder and some old executables in
 * the working folder. RecordingUi captures the cursor changes, which show whether a walk ran at
 * all. SessionLog, filled once LogToFileFlag is set, shows which roots were refused.
 */
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"
#include "tests/fixtures/RecordingUi.h"
#include "tests/fixtures/TempWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::CursorShape;

namespace {

// A world with the settings open; the working folder is the current directory.
class TemporaryFilesTest : public ::testing::Test {
protected:
    void SetUp() override { LocateSettings(); }

    // The cases touch files such as sub/deep/e.gif in fresh folders without creating sub first, so
    // they rely on WriteFile to make missing parent folders.
    static void Touch(const std::string& path) { TempWorld::WriteFile(path, "x"); }

    // Everything below the folder as relative paths, sorted; links are listed, not followed.
    static std::vector<std::string> Tree(const std::string& folder) {
        std::vector<std::string> entries;
        // The default iterator options do not descend into directory links, so a link to a folder
        // is one entry and its target's contents never appear.
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            entries.push_back(fs::relative(entry.path(), folder).string());
        // Sorted so the comparison does not depend on the order the file system returns entries
        // in.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // A folder of its own below the world's root, made anew.
    std::string Fresh(const std::string& name) {
        const std::string folder = World.Root + "/" + name;
        // The same name is reused by every case of a loop, so whatever an earlier case left behind
        // must go first.
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

    static bool IsOwnerWritable(const std::string& path) {
        // Only the owner's write bit is looked at; the link test uses it to see whether a target's
        // read-only state was touched.
        return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
    }

    TempWorld World;
    RecordingUi Ui;
};

TEST(TemporaryFilesNames, UpperExtensionDecidesWhatIsAPicture) {
    const struct {
        const char* Name;
        const char* Extension;
        bool Picture;
    } cases[] = {
        {"a.b.JPG", "JPG", true}, {"x.jpg.bak", "BAK", false},  {"png", "PNG", true},
        {"name.", "", false},     {"photo.heic", "HEIC", true}, {"scan.Tiff", "TIFF", true},
        {"a.jpeg", "JPEG", true}, {"notes.txt", "TXT", false},  {"", "", false},
        {".xcf", "XCF", true},
    };
    // The extension is what follows the last dot: "x.jpg.bak" gives BAK and is no picture, "name."
    // gives an empty one, while a name without a dot such as "png" is taken whole.
    for (const auto& c : cases) {
        EXPECT_EQ(UpperExtension(c.Name), c.Extension) << c.Name;
        EXPECT_EQ(IsPictureFile(c.Name), c.Picture) << c.Name;
    }
}

TEST_F(TemporaryFilesTest, EmptiesTheTreeKeepingPicturesOnlyWhenAsked) {
    const struct {
        bool Preserve;
        std::vector<std::string> Left;
    } cases[] = {
        {false, {}},
        {true, {"a.jpg", "sub", "sub/c.PNG", "sub/deep", "sub/deep/e.gif"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Preserve ? "preserving pictures" : "not preserving pictures");
        WriteSettingBool("PreserveTemporaryPictures", c.Preserve);
        const std::string root = Fresh("clean");
        for (const char* file : {"a.jpg", "b.txt", "ro.txt", "sub/c.PNG", "sub/d.doc", "sub/deep/e.gif",
                                 "sub/deep/f.bin", "sub/deep/.hidden"})
            Touch(root + "/" + file);
        fs::create_directories(root + "/empty");
        // The read-only file is gone in both cases, so the clean removes read-only files as well.
        fs::permissions(root + "/ro.txt", fs::perms::owner_read);
        // Cleared so the counts below cover this clean alone.
        Ui.CursorChanges.clear();

        CleanFolderChecked(root);

        EXPECT_TRUE(fs::is_directory(root)) << "the walk's root is never removed";
        // With pictures kept, the folders that still hold one (sub, sub/deep) stay, while the
        // empty folder and the hidden file go.
        EXPECT_EQ(Tree(root), c.Left);
        // Each of the four folders walked sets the hourglass first and the default cursor last.
        const auto busy = std::count(Ui.CursorChanges.begin(), Ui.CursorChanges.end(), CursorShape::Busy);
        const auto normal =
            std::count(Ui.CursorChanges.begin(), Ui.CursorChanges.end(), CursorShape::Default);
        // The walk visits root, sub, sub/deep and empty, which gives four Busy and four Default
        // changes.
        EXPECT_EQ(busy, 4);
        EXPECT_EQ(normal, 4);
        ASSERT_FALSE(Ui.CursorChanges.empty());
        EXPECT_EQ(Ui.CursorChanges.front(), CursorShape::Busy);
        EXPECT_EQ(Ui.CursorChanges.back(), CursorShape::Default);
    }
}

TEST_F(TemporaryFilesTest, WebView2DataIsKeptUnlessDeleteWebDataInExactCaseOnly) {
    const struct {
        bool DeleteWebData;
        std::vector<std::string> Left;
    } cases[] = {
        {false, {"bds.exe.WebView2", "bds.exe.WebView2/EBWebView", "bds.exe.WebView2/EBWebView/cache.bin"}},
        {true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.DeleteWebData ? "DeleteWEBdata on" : "DeleteWEBdata off");
        WriteSettingBool("DeleteWEBdata", c.DeleteWebData);
        const std::string root = Fresh("clean");
        Touch(root + "/bds.exe.WebView2/EBWebView/cache.bin");
        // This copy differs only in letter case, and it is removed whichever way the setting
        // stands.
        Touch(root + "/BDS.exe.webview2/cache.bin");

        CleanFolderChecked(root);

        EXPECT_EQ(Tree(root), c.Left);
    }
}

TEST_F(TemporaryFilesTest, FolderPathsOfSixCharactersOrFewerAreRefused) {
    // Relative to the working folder, so the lengths are the names' own.
    const struct {
        const char* Path;
        const char* Folder; // whose file shows whether it was cleaned; "" for none
        bool Cleaned;
    } cases[] = {
        {"", "", false},
        {"abcde", "abcde", false},
        {"abcde/", "abcde", false},
        {"abcdef", "abcdef", true},
        {"abcdef/", "abcdef", true},
        {"missing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("path '") + c.Path + "'");
        // With no folder named, the path is never touched or checked.
        const std::string file = World.WorkDir + "/" + c.Folder + "/f.txt";
        if (*c.Folder) Touch(file);
        Ui.CursorChanges.clear();

        CleanFolderChecked(c.Path);

        // A refused or missing path leaves the cursor alone, so an empty record means no walk took
        // place; "missing" is refused only because nothing is there.
        EXPECT_EQ(Ui.CursorChanges.empty(), !c.Cleaned);
        if (*c.Folder) {
            EXPECT_EQ(fs::exists(file), !c.Cleaned);
        }
    }
}

TEST_F(TemporaryFilesTest, LinksAreRemovedAndTheirTargetsLeftAlone) {
    const std::string outside = Fresh("outside");
    Touch(outside + "/keep.txt");
    Touch(outside + "/inner/x.txt");
    fs::permissions(outside + "/keep.txt", fs::perms::owner_read);
    const std::string root = Fresh("clean");
    Touch(root + "/plain.txt");
    // One folder link, one file link, one dangling link and one link inside a subfolder: every
    // kind must vanish while the targets stay.
    fs::create_directory_symlink(outside, root + "/to-folder");
    fs::create_symlink(outside + "/keep.txt", root + "/to-file");
    fs::create_symlink(World.Root + "/nothing", root + "/dangling");
    fs::create_directories(root + "/sub");
    fs::create_directory_symlink(outside + "/inner", root + "/sub/to-inner");

    CleanFolderChecked(root);

    EXPECT_EQ(Tree(root), std::vector<std::string>{});
    EXPECT_EQ(Tree(outside), (std::vector<std::string>{"inner", "inner/x.txt", "keep.txt"}));
    // keep.txt starts read-only, and it must stay that way: the clean's handling of read-only
    // files must not reach through the link to its target.
    EXPECT_FALSE(IsOwnerWritable(outside + "/keep.txt")) << "the link's target was made writable";
}

TEST_F(TemporaryFilesTest, ARootThatIsALinkIsLeftAloneAndLogged) {
    const std::string outside = Fresh("outside");
    Touch(outside + "/keep.txt");
    // Turns on the session log, which the count of link lines at the end reads.
    LogToFileFlag = true;
    // The data folder's tmp and TEMP, each a link to a folder that must not be emptied.
    fs::create_directories(World.AppData + "/Kveldor");
    // The world may already hold a real tmp folder here; it is removed so the link can take its
    // place.
    fs::remove_all(World.AppData + "/Kveldor/tmp");
    fs::create_directory_symlink(outside, World.AppData + "/Kveldor/tmp");
    fs::create_directory_symlink(outside, World.WorkDir + "/mytemp");
    World.SetEnv("TEMP", "mytemp");

    // True also takes in TEMP, so both linked roots are offered to the clean and both must be
    // refused.
    CleanTemporaryFiles(true);

    EXPECT_EQ(Tree(outside), std::vector<std::string>{"keep.txt"});
    // The link itself is kept, as any walk's root is.
    EXPECT_TRUE(fs::is_symlink(World.AppData + "/Kveldor/tmp"));
    const auto linkLines = std::count_if(SessionLog->begin(), SessionLog->end(), [](const std::string& line) {
        return line.find("symbolsk lenke") != std::string::npos;
    });
    EXPECT_EQ(linkLines, 2);
}

TEST_F(TemporaryFilesTest, OnlyLedv6To8AreRemovedFromTheWorkingFolder) {
    // Ledv5 and Ledv9 lie outside the range, and ledv6.exe shows that the name match is
    // case-sensitive.
    for (const char* name : {"Ledv5.exe", "Ledv6.exe", "Ledv7.exe", "Ledv8.exe", "Ledv9.exe", "ledv6.exe"})
        Touch(World.WorkDir + "/" + name);

    CleanTemporaryFiles(false);

    std::vector<std::string> left;
    // Only executables are listed, because the working folder also holds the world's other files.
    for (const auto& entry : fs::directory_iterator(World.WorkDir))
        if (entry.path().extension() == ".exe") left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"Ledv5.exe", "Ledv9.exe", "ledv6.exe"}));
}

TEST_F(TemporaryFilesTest, DataTempFolderIsCleanedOnlyWhenItsPathSaysTmp) {
    // The world lies below /tmp, so recorded paths are relative to the working folder.
    const struct {
        std::optional<std::string> Recorded; // nullopt: the default folder
        std::string Folder;
        bool Cleaned;
    } cases[] = {
        {std::nullopt, World.AppData + "/Kveldor/tmp", true},
        {"myTmpDir", World.WorkDir + "/myTmpDir", true},
        {"scratch", World.WorkDir + "/scratch", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        // Recorded folders persist across iterations, so the default case has to run first.
        // "myTmpDir" is cleaned, which shows that the tmp test on the path ignores letter case.
        if (c.Recorded) SetFolder("tmp", *c.Recorded);
        Touch(c.Folder + "/f.txt");

        CleanTemporaryFiles(false);

        EXPECT_EQ(fs::exists(c.Folder + "/f.txt"), !c.Cleaned);
    }
}

TEST_F(TemporaryFilesTest, SystemTempFoldersAreCleanedOnlyOnRequestAndWhenTempSaysTemp) {
    const struct {
        bool IncludeSystem;
        std::optional<std::string> Temp;
        bool TempCleaned;
        bool WindowsTempCleaned;
    } cases[] = {
        {true, std::nullopt, false, false},
        {true, "mytemp", true, true},
        {true, "scratch", false, false},
        {false, "mytemp", false, false},
    };
    // A relative WINDIR puts the Windows temp folder at win/temp below the working folder.
    World.SetEnv("WINDIR", "win");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "system " << c.IncludeSystem << ", TEMP " << c.Temp.value_or("unset"));
        // With TEMP unset, even the Windows temp folder stays, so both system folders hang on TEMP
        // naming a temp folder.
        World.SetEnv("TEMP", c.Temp);
        // The files are made again each round, since an earlier case may have deleted them.
        for (const char* folder : {"mytemp", "scratch", "win/temp"})
            Touch(World.WorkDir + "/" + folder + "/f.txt");

        CleanTemporaryFiles(c.IncludeSystem);

        EXPECT_EQ(fs::exists(World.WorkDir + "/mytemp/f.txt"), !c.TempCleaned);
        // scratch is never a candidate in any case, so its file must always survive.
        EXPECT_TRUE(fs::exists(World.WorkDir + "/scratch/f.txt"));
        EXPECT_EQ(fs::exists(World.WorkDir + "/win/temp/f.txt"), !c.WindowsTempCleaned);
    }
}

} // namespace
