/*
 * Tests the vt_basic runtime helpers: the time separator and current year taken from the locale
 * formats, the startup trace, the Ctrl and Shift queries, and FileSizeByName. BasicHelpersTest
 * overrides the short-date and long-time formats, then calls StartBasicHelpers so the globals are
 * read from them. StopBasicHelpers puts the globals back to defaults, so each test starts and ends
 * clean. FileSizeByNameTest makes a temporary folder the current directory, so relative names
 * resolve inside it.
 */
#include "runtime/vt_basic.h"

#include "platform/DateTime.h"
#include "platform/LocaleFormats.h"
#include "tests/fixtures/RecordingUi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fixed formats and a stopped unit before each test; LC_TIME and a cleared unit afterwards.
class BasicHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Use("dd.MM.yyyy", "HH:mm:ss");
        StopBasicHelpers();
    }
    void TearDown() override {
        StopBasicHelpers();
        platform::OverrideLocaleFormats(std::nullopt);
    }
    static void Use(const std::string& shortDate, const std::string& longTime) {
        platform::OverrideLocaleFormats(platform::LocaleFormats{shortDate, longTime});
    }
};

TEST_F(BasicHelpersTest, TimeSepFollowsTheLongTimeFormat) {
    const struct {
        const char* LongTime;
        char Expected;
    } cases[] = {{"HH:mm:ss", ':'}, {"HH.mm.ss", '.'}, {"hh:mm AP", ':'}, {"HH'h'mm", '.'}, {"HHmmss", '.'}};
    for (const auto& c : cases) {
        Use("dd.MM.yyyy", c.LongTime);
        // Start runs after each override because the values are read at start, not on each use.
        StartBasicHelpers();
        EXPECT_EQ(TimeSep, c.Expected) << c.LongTime;
    }
}

TEST_F(BasicHelpersTest, CurrentYearIsCharactersSevenToTenOfTheShortDate) {
    // Each expectation writes today's characters 7 to 10 with a pattern of its own.
    const struct {
        const char* ShortDate;
        const char* Pattern;
        std::size_t Skip;
    } cases[] = {
        {"dd.MM.yyyy", "yyyy", 0},
        {"yyyy-MM-dd", "MM-dd", 1}, // not a year: the month's last digit, a dash and the day
        {"dd.MM.yy", "yy", 0},
        {"dd.MM", "", 0},
    };
    for (const auto& c : cases) {
        Use(c.ShortDate, "HH:mm:ss");
        StartBasicHelpers();
        // Skip drops a leading character the pattern adds. With "yyyy-MM-dd", month 05 and day 17,
        // characters 7 to 10 are "5-17" and "MM-dd" gives "05-17". "dd.MM" has only five
        // characters, so the expected year is empty.
        EXPECT_EQ(CurrentYear, platform::FormatDateTime(c.Pattern, platform::Now()).substr(c.Skip))
            << c.ShortDate;
    }
}

TEST_F(BasicHelpersTest, StartupTraceHoldsStartThenStopMarks) {
    StartBasicHelpers();
    const std::string head = "LOGSTRING:  vt_basic_START: ";
    const std::string stopMark = " vt_basic_STOP: ";
    ASSERT_EQ(StartupTrace.substr(0, head.size()), head);
    const std::size_t stop = StartupTrace.find(stopMark);
    ASSERT_NE(stop, std::string::npos);

    // The start stamp lies between the head and the stop mark; the stop stamp is everything after
    // the mark.
    const auto started = platform::StrToDateTime(StartupTrace.substr(head.size(), stop - head.size()));
    const auto stopped = platform::StrToDateTime(StartupTrace.substr(stop + stopMark.size()));
    ASSERT_TRUE(started.has_value()) << StartupTrace;
    ASSERT_TRUE(stopped.has_value()) << StartupTrace;
    EXPECT_LE(*started, *stopped);
}

TEST_F(BasicHelpersTest, StopClearsTheValues) {
    Use("dd.MM.yyyy", "HH.mm.ss");
    StartBasicHelpers();
    StopBasicHelpers();
    // Stop gives ':' even though the format used '.', so it resets to a fixed default rather than
    // keeping the last value read.
    EXPECT_EQ(TimeSep, ':');
    EXPECT_EQ(CurrentYear, "");
    EXPECT_EQ(StartupTrace, "");
}

TEST(KeyState, CtrlAndShiftComeFromTheUiServices) {
    EXPECT_FALSE(CtrlKeyDown()); // the fallback services report no keys
    EXPECT_FALSE(ShiftKeyDown());

    // While ui exists, its KeysHeld value is what both queries report; all four Ctrl and Shift
    // combinations are checked.
    RecordingUi ui;
    const platform::KeyState states[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (const auto& state : states) {
        ui.KeysHeld = state;
        EXPECT_EQ(CtrlKeyDown(), state.Ctrl);
        EXPECT_EQ(ShiftKeyDown(), state.Shift);
    }
}

// A temporary folder that is also the current directory for the test.
class FileSizeByNameTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedCwd = fs::current_path();
        // mkdtemp fills in the X characters in place, so the string must be writable.
        std::string name = (fs::temp_directory_path() / "hentra-size-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
        // TearDown restores the saved directory before removing the folder.
        fs::current_path(m_root);
    }
    void TearDown() override {
        fs::current_path(m_savedCwd);
        fs::remove_all(m_root);
    }
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }

    fs::path m_savedCwd;
    fs::path m_root;
};

TEST_F(FileSizeByNameTest, ReportsSizesOrMinusOne) {
    std::ofstream(Path("empty.txt")).flush();
    std::ofstream(Path("ten.bin"), std::ios::binary) << "0123456789";
    fs::create_directories(Path("folder/inner"));
    std::ofstream(Path("folder/inner/three"), std::ios::binary) << "abc";

    const struct {
        std::string Name;
        std::int32_t Size;
    } cases[] = {
        {Path("missing.txt"), -1},
        {Path("empty.txt"), 0},
        {Path("ten.bin"), 10},
        {Path("folder"), 0},
        {Path("t*.bin"), 10},
        {Path("folder/inner/*"), 3},
        {Path("nofolder/ten.bin"), -1},
        {"ten.bin", 10},
        {"folder/../ten.bin", 10},
        {"./folder/inner/thr?e", 3},
        {"missing.txt", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileSizeByName(c.Name), c.Size) << c.Name;
}

// Sparse files: the sizes cost no disk space.
TEST_F(FileSizeByNameTest, KeepsTheLowThirtyTwoBitsAsASignedNumber) {
    const struct {
        std::uintmax_t Bytes;
        std::int32_t Size;
    } cases[] = {
        {(1ULL << 31) - 1, INT32_MAX}, {1ULL << 31, INT32_MIN}, {(1ULL << 32) - 1, -1}, {1ULL << 32, 0},
        {(1ULL << 32) + 7, 7},
    };
    for (const auto& c : cases) {
        std::ofstream(Path("big")).flush();
        // Resizing the file without writing to it keeps the large sizes from using disk space.
        fs::resize_file(Path("big"), c.Bytes);
        EXPECT_EQ(FileSizeByName(Path("big")), c.Size) << c.Bytes;
    }
}

} // namespace
