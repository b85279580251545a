#include "platform/LocaleFormats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using platform::DateTime;
using platform::LocaleFormats;

namespace {

DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    return DateTime{year, month, day, hour, minute, second, ms};
}

std::string Show(const std::optional<DateTime>& value) {
    if (!value) return "nullopt";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", value->Year, value->Month,
                  value->Day, value->Hour, value->Minute, value->Second, value->Millisecond);
    return text;
}

// Sets the formats for one test and returns to LC_TIME afterwards.
class LocaleFormatsTest : public ::testing::Test {
protected:
    void Use(const std::string& shortDate, const std::string& longTime) {
        platform::OverrideLocaleFormats(LocaleFormats{shortDate, longTime});
    }
    void SetUp() override { Use("dd.MM.yyyy", "HH:mm:ss"); }
    void TearDown() override { platform::OverrideLocaleFormats(std::nullopt); }
};

TEST(PatternFromStrftime, TranslatesConversionsAndQuotesLetters) {
    const struct {
        const char* Strftime;
        const char* Pattern;
    } cases[] = {
        {"%m/%d/%y", "MM/dd/yy"},      {"%d.%m.%Y", "dd.MM.yyyy"},     {"%H:%M:%S", "HH:mm:ss"},
        {"%r", "hh:mm:ss AP"},         {"%D %T", "MM/dd/yy HH:mm:ss"}, {"%F %R", "yyyy-MM-dd HH:mm"},
        {"%e.%-m.%Y", "d.M.yyyy"},     // space-padded and unpadded numbers read as unpadded
        {"%Od.%Om.%EY", "dd.MM.yyyy"}, // alternative-digit modifiers are ignored
        {"%Hh%M", "HH'h'mm"},          // a literal letter must not become a field
        {"%a %d %b", " dd MM"},        // day names are dropped; month names become numbers
        {"%d. %b %Y", "dd. MM yyyy"},  // a day-month-name-year format keeps its month
        {"100%% %", "100% %"},         {"it's", "'it''''s'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::PatternFromStrftime(c.Strftime), c.Pattern) << c.Strftime;
}

// The translated pattern must write what strftime writes, in the C locale whose %p is AM/PM.
TEST(PatternFromStrftime, FormatsLikeStrftime) {
    const char* patterns[] = {"%m/%d/%y", "%d.%m.%Y", "%H:%M:%S", "%r", "%D %T", "%F %R", "%I %p", "%Y%m%d"};
    const DateTime values[] = {At(2024, 4, 15, 13, 45, 12), At(2005, 1, 2, 0, 0, 0),
                               At(1999, 12, 31, 12, 5, 9), At(2030, 7, 9, 23, 59, 59)};
    for (const char* pattern : patterns) {
        for (const DateTime& value : values) {
            std::tm fields{};
            fields.tm_year = value.Year - 1900;
            fields.tm_mon = value.Month - 1;
            fields.tm_mday = value.Day;
            fields.tm_hour = value.Hour;
            fields.tm_min = value.Minute;
            fields.tm_sec = value.Second;
            char expected[64];
            std::strftime(expected, sizeof expected, pattern, &fields);
            EXPECT_EQ(platform::FormatDateTime(platform::PatternFromStrftime(pattern), value), expected)
                << pattern << " " << Show(value);
        }
    }
}

TEST(FormatDateTime, WritesEachField) {
    const struct {
        const char* Pattern;
        DateTime Value;
        const char* Text;
    } cases[] = {
        {"d.M.yy", At(2024, 3, 5), "5.3.24"},
        {"dd.MM.yyyy", At(33, 3, 5), "05.03.0033"},
        {"H:m:s", At(2024, 1, 1, 7, 5, 9), "7:5:9"},
        {"h:mm ap", At(2024, 1, 1, 0, 5), "12:05 am"},
        {"hh:mm AP", At(2024, 1, 1, 12, 30), "12:30 PM"},
        {"hh:mm AP", At(2024, 1, 1, 13, 30), "01:30 PM"},
        {"h:mm", At(2024, 1, 1, 13, 30), "13:30"}, // without AP, h is the 24-hour clock
        {"ss.zzz|z", At(2024, 1, 1, 0, 0, 4, 7), "04.007|7"},
        {"'at' HH 'h'", At(2024, 1, 1, 9), "at 09 h"},
        {"''HH''", At(2024, 1, 1, 9), "'09'"},
        {"'unterminated HH", At(2024, 1, 1, 9), "unterminated HH"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::FormatDateTime(c.Pattern, c.Value), c.Text) << c.Pattern;
}

TEST_F(LocaleFormatsTest, DateTimeToStrLeavesTheTimeOutOnlyAtMidnight) {
    EXPECT_EQ(platform::DateTimeToStr(At(2024, 4, 15)), "15.04.2024");
    EXPECT_EQ(platform::DateTimeToStr(At(2024, 4, 15, 0, 0, 1)), "15.04.2024 00:00:01");
    EXPECT_EQ(platform::DateTimeToStr(At(2024, 4, 15, 13, 45, 12)), "15.04.2024 13:45:12");
    EXPECT_EQ(platform::DateToStr(At(2024, 4, 15, 13, 45, 12)), "15.04.2024");
}

TEST_F(LocaleFormatsTest, StrToDateTimeReadsDatesAndShortenedTimes) {
    const struct {
        const char* Text;
        std::optional<DateTime> Expected;
    } cases[] = {
        {"15.04.2024 13:45:12", At(2024, 4, 15, 13, 45, 12)},
        {"15.04.2024 13:45", At(2024, 4, 15, 13, 45)},
        {"15.04.2024 13:4", At(2024, 4, 15, 13, 4)},
        {"15.04.2024 13:", At(2024, 4, 15, 13)},
        {"15.04.2024 13", At(2024, 4, 15, 13)},
        {"15.04.2024", At(2024, 4, 15)},
        {"15.04.2024 ", At(2024, 4, 15)},
        {"5.4.2024 7:05:09", At(2024, 4, 5, 7, 5, 9)},
        {"15.04.24", At(2024, 4, 15)},
        {"15.04.69", At(1969, 4, 15)},
        {"29.02.2024 23:59:59", At(2024, 2, 29, 23, 59, 59)},
        {"29.02.2023", std::nullopt},
        {"31.02.2024", std::nullopt},
        {"31.04.2024", std::nullopt},
        {"00.04.2024", std::nullopt},
        {"15.13.2024", std::nullopt},
        {"15.04.0000", std::nullopt},
        {"15.04.2024 24:00", std::nullopt},
        {"15.04.2024 13:60", std::nullopt},
        {"15.04.2024 13:45:60", std::nullopt},
        {"15.04.2024 13:45:12x", std::nullopt},
        {"15.04.2024 13:45:123", std::nullopt},
        {"15.04.2024x", std::nullopt},
        {"15.04.20245", std::nullopt},
        {"15.04.2024  13:45", std::nullopt},
        {"15.04.2024 :45", std::nullopt},
        {"15-04-2024", std::nullopt},
        {"15.04.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(platform::StrToDateTime(c.Text)), Show(c.Expected)) << c.Text;
}

TEST_F(LocaleFormatsTest, StrToDateTimeReadsTheTwelveHourClock) {
    Use("MM/dd/yyyy", "hh:mm:ss AP");
    const struct {
        const char* Text;
        std::optional<DateTime> Expected;
    } cases[] = {
        {"04/15/2024 12:00:00 AM", At(2024, 4, 15, 0)},
        {"04/15/2024 12:30:00 PM", At(2024, 4, 15, 12, 30)},
        {"04/15/2024 01:45:12 pm", At(2024, 4, 15, 13, 45, 12)},
        {"04/15/2024 01:45:12 P", At(2024, 4, 15, 13, 45, 12)},
        {"04/15/2024 01:45:12", At(2024, 4, 15, 1, 45, 12)},
        {"04/15/2024 13:00:00 PM", std::nullopt},
        {"04/15/2024 00:10:00 AM", std::nullopt},
        {"04/15/2024 01:45:12 XM", std::nullopt},
        {"04/15/2024 01:45:12 PMX", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Show(platform::StrToDateTime(c.Text)), Show(c.Expected)) << c.Text;
}

TEST_F(LocaleFormatsTest, TextReadsBackAsTheSameValue) {
    const LocaleFormats formats[] = {
        {"dd.MM.yyyy", "HH:mm:ss"}, {"MM/dd/yy", "HH:mm:ss"}, {"yyyy-MM-dd", "hh:mm:ss AP"},
        {"d.M.yyyy", "H.mm.ss"},    {"yyyyMMdd", "HHmmss"},   {"dd 'de' MM yyyy", "HH'h'mm'm'ss"},
    };
    const DateTime values[] = {At(2024, 4, 15), At(2024, 4, 15, 0, 0, 1), At(2024, 2, 29, 12),
                               At(2001, 1, 9, 23, 59, 59), At(2068, 12, 31, 9, 5, 7)};
    for (const auto& format : formats) {
        Use(format.ShortDate, format.LongTime);
        for (const DateTime& value : values) {
            const std::string text = platform::DateTimeToStr(value);
            EXPECT_EQ(Show(platform::StrToDateTime(text)), Show(value)) << format.ShortDate << " " << text;
        }
    }
}

// Comparing times by the first 16 characters of their text and reading the cut back.
TEST_F(LocaleFormatsTest, SixteenCharacterCutReadsBack) {
    const struct {
        LocaleFormats Formats;
        DateTime Value;
        const char* Cut;
        DateTime Expected;
    } cases[] = {
        {{"dd.MM.yyyy", "HH:mm:ss"},
         At(2024, 4, 15, 13, 45, 12),
         "15.04.2024 13:45",
         At(2024, 4, 15, 13, 45)},
        {{"dd.MM.yyyy", "HH:mm:ss"}, At(2024, 4, 15), "15.04.2024", At(2024, 4, 15)},
        {{"dd.MM.yyyy", "HH:mm:ss"}, At(2024, 4, 15, 0, 0, 30), "15.04.2024 00:00", At(2024, 4, 15)},
        {{"yyyy-MM-dd", "HH:mm:ss"},
         At(2024, 4, 15, 13, 45, 12),
         "2024-04-15 13:45",
         At(2024, 4, 15, 13, 45)},
        {{"MM/dd/yy", "HH:mm:ss"},
         At(2024, 4, 15, 13, 45, 12),
         "04/15/24 13:45:1",
         At(2024, 4, 15, 13, 45, 1)},
        // The cut takes the PM away; both sides of a comparison lose it alike.
        {{"MM/dd/yyyy", "hh:mm:ss AP"},
         At(2024, 4, 15, 13, 45, 12),
         "04/15/2024 01:45",
         At(2024, 4, 15, 1, 45)},
    };
    for (const auto& c : cases) {
        Use(c.Formats.ShortDate, c.Formats.LongTime);
        const std::string cut = platform::DateTimeToStr(c.Value).substr(0, 16);
        EXPECT_EQ(cut, c.Cut);
        EXPECT_EQ(Show(platform::StrToDateTime(cut)), Show(c.Expected)) << cut;
    }
}

TEST(CurrentLocaleFormats, ComesFromLcTimeUnlessOverridden) {
    const char* saved = std::getenv("LC_ALL");
    const std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);

    platform::OverrideLocaleFormats(LocaleFormats{"yyyy-MM-dd", "HH.mm"});
    const LocaleFormats overridden = platform::CurrentLocaleFormats();
    platform::OverrideLocaleFormats(std::nullopt);
    const LocaleFormats fromLocale = platform::CurrentLocaleFormats();

    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
    EXPECT_EQ(overridden.ShortDate, "yyyy-MM-dd");
    EXPECT_EQ(overridden.LongTime, "HH.mm");
    EXPECT_EQ(fromLocale.ShortDate, "MM/dd/yy");
    EXPECT_EQ(fromLocale.LongTime, "HH:mm:ss");
}

} // namespace
