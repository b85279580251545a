/*
 * Checks the platform file-system helpers against real files, folders and symbolic links. Each
 * fixture test builds its entries through Path and Write in a fresh folder that mkdtemp makes
 * under the system temporary folder, and TearDown deletes that folder, so no test sees another's
 * files. The ExpandFileName test needs no folder: it checks a purely lexical resolution against
 * the current directory.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder under the system's temporary folder, removed afterwards.
class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "hentra-fs-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, so it needs the writable buffer
        // name.data(), and name then holds the created path; a null result means nothing was
        // created, and ASSERT_NE stops SetUp.
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
    }
    // remove_all deletes links as links and never descends through them, so link targets outside
    // the root are left alone.
    void TearDown() override { fs::remove_all(m_root); }

    // A trailing slash in relative survives the join, which the "sub/" wildcard case relies on.
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    void Write(const std::string& relative, std::size_t bytes) const {
        // The stream is a temporary and closes at the end of the statement, so the file holds
        // exactly bytes 'x' characters before any check reads it.
        std::ofstream(Path(relative), std::ios::binary) << std::string(bytes, 'x');
    }

    fs::path m_root;
};

TEST(ExpandFileName, ResolvesAgainstTheCurrentDirectoryLexically) {
    const std::string cwd = fs::current_path().string();
    const struct {
        const char* Name;
        std::string Expanded;
    } cases[] = {
        {"a/b", cwd + "/a/b"}, {"a/./b/../c", cwd + "/a/c"}, {".", cwd}, {"/x/y/..", "/x"},
        {"/x/y/.", "/x/y"},    {"/x//y/", "/x/y/"},          {"/", "/"},
    };
    // Expected results: "a/./b/../c" drops "." and folds "b/.." to give cwd + "/a/c", "/x//y/"
    // collapses the double slash but keeps the trailing one, and "." alone is the current
    // directory.
    for (const auto& c : cases)
        EXPECT_EQ(platform::ExpandFileName(c.Name), c.Expanded) << c.Name;
}

TEST_F(FileSystemTest, FileExistsFollowsLinks) {
    Write("file", 1);
    fs::create_directory(Path("folder"));
    fs::create_symlink(Path("file"), Path("link"));
    fs::create_symlink(Path("gone"), Path("dangling"));

    EXPECT_TRUE(platform::FileExists(Path("file")));
    EXPECT_TRUE(platform::FileExists(Path("folder")));
    EXPECT_TRUE(platform::FileExists(Path("link")));
    // A dangling link counts as missing, because the check follows the link to its absent target.
    EXPECT_FALSE(platform::FileExists(Path("dangling")));
    EXPECT_FALSE(platform::FileExists(Path("missing")));
}

TEST_F(FileSystemTest, FirstMatchSizeFindsEntriesByNameAndWildcard) {
    Write("b2.bin", 5);
    Write("b1.bin", 3);
    Write("b10.bin", 7);
    Write(".hidden", 4);
    Write("[x]*odd", 6);
    Write("back\\slash", 8);
    fs::create_directory(Path("sub"));
    fs::create_symlink(Path("b2.bin"), Path("linked"));
    fs::create_symlink(Path("gone"), Path("dangling"));

    const struct {
        std::string Name;
        std::optional<std::int64_t> Size;
    } cases[] = {
        {"b2.bin", 5},
        {"b?.bin", 3}, // the first in name order; '?' is exactly one character
        {"b1?.bin", 7},
        {"b*", 3},
        {".hid*", 4},
        {"*den", 4},
        {"[x]*", 6}, // brackets are ordinary characters
        {"back\\*", 8},
        {"sub", 0},
        {"su?", 0},
        {"sub/", std::nullopt},
        {"linked", 5},
        {"dangl*", std::nullopt},
        {"dangling", std::nullopt},
        {"c*", std::nullopt},
        {"missing", std::nullopt},
        {"nofolder/*", std::nullopt},
        {"nofolder/x", std::nullopt},
    };
    // The size is the first match's in name order: "b*" matches b1.bin, b10.bin, b2.bin and
    // back\slash, and b1.bin sorts first because '.' precedes '0', giving 3.
    for (const auto& c : cases)
        EXPECT_EQ(platform::FirstMatchSize(Path(c.Name)), c.Size) << c.Name;
}

TEST_F(FileSystemTest, FolderQueriesAndCreation) {
    Write("file", 1);
    fs::create_directory(Path("folder"));
    fs::create_directory_symlink(Path("folder"), Path("link"));

    EXPECT_TRUE(platform::DirectoryExists(Path("folder")));
    EXPECT_TRUE(platform::DirectoryExists(Path("link")));
    EXPECT_FALSE(platform::DirectoryExists(Path("file")));
    EXPECT_FALSE(platform::DirectoryExists(Path("missing")));

    const struct {
        const char* Name;
        int Error;
    } creations[] = {{"new", 0}, {"folder", EEXIST}, {"file", EEXIST}, {"no/parent", ENOENT}};
    // CreateFolder reports an errno value rather than a bool: 0 on success, EEXIST whether a
    // folder or a file holds the name, ENOENT when the parent is missing.
    for (const auto& c : creations)
        EXPECT_EQ(platform::CreateFolder(Path(c.Name)), c.Error) << c.Name;
    EXPECT_TRUE(platform::DirectoryExists(Path("new")));

    // ForceDirectories creates every missing level, accepts a trailing slash and succeeds when the
    // folder already exists, but fails when any part of the path is a file.
    EXPECT_TRUE(platform::ForceDirectories(Path("deep/er/est/")));
    EXPECT_TRUE(platform::DirectoryExists(Path("deep/er/est")));
    EXPECT_TRUE(platform::ForceDirectories(Path("deep/er")));
    EXPECT_FALSE(platform::ForceDirectories(Path("file/below")));
    EXPECT_FALSE(platform::ForceDirectories(Path("file")));
}

TEST_F(FileSystemTest, ReadOnlyIsTheMissingOwnerWriteBit) {
    Write("file", 1);
    Write("group-writable", 1);
    fs::permissions(Path("file"), static_cast<fs::perms>(0440));
    // 0464 lets the group write but not the owner, so the file still counts as read-only.
    fs::permissions(Path("group-writable"), static_cast<fs::perms>(0464));

    EXPECT_TRUE(platform::IsReadOnly(Path("file")));
    EXPECT_TRUE(platform::IsReadOnly(Path("group-writable")));
    EXPECT_FALSE(platform::IsReadOnly(Path("missing")));

    EXPECT_TRUE(platform::ClearReadOnly(Path("file")));
    EXPECT_FALSE(platform::IsReadOnly(Path("file")));
    // ClearReadOnly adds only the owner's write bit, turning 0440 into 0640 and leaving group and
    // others unchanged.
    EXPECT_EQ(fs::status(Path("file")).permissions(), static_cast<fs::perms>(0640)); // the owner's bit only
    EXPECT_FALSE(platform::ClearReadOnly(Path("missing")));
}

TEST_F(FileSystemTest, RemovingNeverReachesThroughALink) {
    fs::create_directory(Path("target"));
    Write("target/kept", 3);
    fs::create_directory_symlink(Path("target"), Path("link"));
    Write("file", 1);
    fs::create_directory(Path("empty"));

    // Deleting a link to a folder removes only the link; target/kept must survive.
    EXPECT_TRUE(platform::DeleteFile(Path("link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Path("link"))));
    EXPECT_TRUE(fs::exists(Path("target/kept")));

    EXPECT_TRUE(platform::DeleteFile(Path("file")));
    EXPECT_FALSE(platform::DeleteFile(Path("file")));
    // DeleteFile refuses folders, even empty ones, and a second delete of the same file fails.
    EXPECT_FALSE(platform::DeleteFile(Path("empty")));

    EXPECT_FALSE(platform::RemoveFolder(Path("target")));
    EXPECT_TRUE(platform::RemoveFolder(Path("empty")));
    EXPECT_FALSE(fs::exists(Path("empty")));
}

TEST_F(FileSystemTest, ListFolderReportsLinksAsLinks) {
    Write("file", 1);
    Write(".hidden", 1);
    fs::create_directory(Path("folder"));
    fs::create_directory_symlink(Path("folder"), Path("to-folder"));
    fs::create_symlink(Path("file"), Path("to-file"));
    fs::create_symlink(Path("gone"), Path("dangling"));

    std::vector<platform::FolderEntry> entries = platform::ListFolder(m_root.string());
    // ListFolder's order is not relied on, so entries are sorted by Name before comparing with
    // expected.
    std::ranges::sort(entries, {}, &platform::FolderEntry::Name);
    const struct {
        const char* Name;
        bool IsFolder, IsLink;
    } expected[] = {
        {".hidden", false, false}, {"dangling", false, true}, {"file", false, false},
        {"folder", true, false},   {"to-file", false, true},  {"to-folder", false, true},
    };
    // Six entries: the hidden file is listed, there are no "." or ".." entries, and every link has
    // IsFolder false, even one pointing to a folder.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Name, expected[i].Name);
        EXPECT_EQ(entries[i].IsFolder, expected[i].IsFolder) << entries[i].Name;
        EXPECT_EQ(entries[i].IsLink, expected[i].IsLink) << entries[i].Name;
    }
    EXPECT_TRUE(platform::ListFolder(Path("folder")).empty());
    EXPECT_TRUE(platform::ListFolder(Path("missing")).empty());
    EXPECT_TRUE(platform::ListFolder(Path("file")).empty());
}

} // namespace
