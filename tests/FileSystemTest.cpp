#include "platform/FileSystem.h"

#include <gtest/gtest.h>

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
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    void Write(const std::string& relative, std::size_t bytes) const {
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
    for (const auto& c : cases)
        EXPECT_EQ(platform::FirstMatchSize(Path(c.Name)), c.Size) << c.Name;
}

} // namespace
