// Dates from outside: a Last-Modified text through libcurl's date parser (what the HTTP client
// takes) and the file-time range, the instant in local time and at the start of its local minute,
// and date-and-time texts in the user's formats both ways.
//
// Input: one byte for the formats ('0'..'4', see Formats), one for the time zone ('0'..'7', see
// Zones; any byte picks one, modulo the table), then the text. The text is read three ways: as an
// HTTP date, as a date in the chosen formats, and its first eight bytes as a number of seconds
// and its first eleven as a calendar date and time (so every year and every instant is reached).
#include "platform/DateTime.h"
#include "platform/LocaleFormats.h"
#include "tests/fuzz/FuzzCheck.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <curl/curl.h>
#include <limits>
#include <string>
#include <string_view>

using platform::DateTime;

// Found by argument-dependent lookup from the check's templates.
namespace platform {
std::string Show(const DateTime& value) {
    return std::to_string(value.Year) + "-" + std::to_string(value.Month) + "-" + std::to_string(value.Day) + " " +
           std::to_string(value.Hour) + ":" + std::to_string(value.Minute) + ":" + std::to_string(value.Second) +
           "." + std::to_string(value.Millisecond);
}
} // namespace platform

namespace {

struct Formats {
    platform::LocaleFormats Patterns;
    bool HasSeconds;
};

const std::array<Formats, 5> FormatTable{{
    {{"dd.MM.yyyy", "HH:mm:ss"}, true},
    {{"M/d/yyyy", "h:mm:ss AP"}, true},
    {{"dd.MM.yyyy", "'kl. 'HH.mm"}, false},
    {{"yyyy-MM-dd", "HH:mm:ss"}, true},
    {{"yyyy年M月d日", "H時mm分ss秒"}, true},
}};

struct Zone {
    const char* Tz; // POSIX TZ rules, so no zone file is needed
    bool Fixed;     // one offset all year
    bool WholeMinutes;
};

constexpr std::array<Zone, 8> Zones{{
    {"UTC0", true, true},
    {"CET-1CEST,M3.5.0,M10.5.0/3", false, true},
    {"EST5EDT,M3.2.0,M11.1.0", false, true},
    {"<+14>-14", true, true},
    {"<-12>12", true, true},
    {"<+0530>-5:30", true, true},
    {"<+001932>-0:19:32", true, false}, // a mean solar time, as zones had before 1900
    {"<+0545>-5:45", true, true},
}};

std::size_t Pick(char byte, std::size_t count) {
    return static_cast<unsigned char>(byte - '0') % count;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> Days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : Days[static_cast<std::size_t>(month - 1)];
}

// What a DateTime of the user's formats may hold.
bool IsValid(const DateTime& value) {
    return value.Year >= 1 && value.Year <= 9999 && value.Month >= 1 && value.Month <= 12 && value.Day >= 1 &&
           value.Day <= DaysInMonth(value.Year, value.Month) && value.Hour >= 0 && value.Hour <= 23 &&
           value.Minute >= 0 && value.Minute <= 59 && value.Second >= 0 && value.Second <= 59 &&
           value.Millisecond >= 0 && value.Millisecond <= 999;
}

DateTime AtPrecision(DateTime value, const Formats& formats) {
    value.Millisecond = 0;
    if (!formats.HasSeconds) value.Second = 0;
    return value;
}

void CheckTextRoundTrip(const DateTime& value, const Formats& formats) {
    FUZZ_CHECK(IsValid(value));
    const std::string text = platform::DateTimeToStr(value);
    const auto back = platform::StrToDateTime(text);
    FUZZ_CHECK_EQ(back, std::optional<DateTime>(AtPrecision(value, formats)));
    // Midnight is written as the date alone.
    FUZZ_CHECK_EQ(text == platform::DateToStr(value), value.IsMidnight());
}

// The year of the UTC calendar; nullopt when the C library cannot hold it.
std::optional<std::int64_t> UtcYear(std::int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm fields{};
    if (gmtime_r(&clock, &fields) == nullptr) return std::nullopt;
    return std::int64_t{fields.tm_year} + 1900;
}

std::string HttpDate(std::int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm fields{};
    gmtime_r(&clock, &fields);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields);
    return text;
}

bool SameLocalMinute(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min;
}

void CheckInstant(std::int64_t seconds, const Zone& zone, const Formats& formats) {
    constexpr std::int64_t Lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t start = platform::StartOfLocalMinute(seconds);
    FUZZ_CHECK(start <= seconds);
    FUZZ_CHECK(seconds < Lowest + 60 || start > seconds - 60);
    const auto clock = static_cast<std::time_t>(seconds), startClock = static_cast<std::time_t>(start);
    std::tm fields{}, startFields{};
    if (localtime_r(&clock, &fields) != nullptr && localtime_r(&startClock, &startFields) != nullptr) {
        FUZZ_CHECK(startFields.tm_sec == 0);
        FUZZ_CHECK(SameLocalMinute(startFields, fields));
    }
    // The minute of the first few instants begins before any an int64 holds.
    if (zone.WholeMinutes) FUZZ_CHECK(start % 60 == 0 || start == Lowest);

    const bool inRange = platform::IsFileTimeInRange(seconds);
    const auto year = UtcYear(seconds);
    FUZZ_CHECK_EQ(inRange, year && *year >= 1601 && *year <= 9999);
    const DateTime local = platform::LocalFromUnix(seconds);
    if (!inRange) {
        FUZZ_CHECK(local == DateTime{});
        return;
    }
    FUZZ_CHECK(IsValid(local));
    if (local == DateTime{}) return; // a local date past what the calendar holds
    if (zone.Fixed) FUZZ_CHECK_EQ(platform::UnixFromLocal(local), seconds);
    CheckTextRoundTrip(local, formats);
}

// Eleven bytes as a valid date and time, years 1 to 9999 all reachable.
DateTime CalendarFrom(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
    DateTime value;
    value.Year = 1 + (at(0) << 8 | at(1)) % 9999;
    value.Month = 1 + at(2) % 12;
    value.Day = 1 + at(3) % DaysInMonth(value.Year, value.Month);
    value.Hour = at(4) % 24;
    value.Minute = at(5) % 60;
    value.Second = at(6) % 60;
    value.Millisecond = (at(7) << 8 | at(8)) % 1000;
    // Midnight and whole hours, which are written differently, often enough to matter.
    if (at(9) % 4 == 0) value.Hour = value.Minute = value.Second = value.Millisecond = 0;
    if (at(10) % 4 == 0) value.Minute = value.Second = 0;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::SetInput(input);
    if (input.size() < 2) return 0;
    const Formats& formats = FormatTable[Pick(input[0], FormatTable.size())];
    const Zone& zone = Zones[Pick(input[1], Zones.size())];
    const std::string_view text = input.substr(2);
    platform::OverrideLocaleFormats(formats.Patterns);
    setenv("TZ", zone.Tz, 1);
    tzset(); // localtime_r need not look at TZ again by itself

    // As the HTTP client takes Last-Modified: curl's parser, then the range a file time may have.
    const std::string header(text);
    const std::int64_t stamp = curl_getdate(header.c_str(), nullptr);
    if (stamp != -1) {
        if (platform::IsFileTimeInRange(stamp)) FUZZ_CHECK_EQ(curl_getdate(HttpDate(stamp).c_str(), nullptr), stamp);
        CheckInstant(stamp, zone, formats);
    }
    if (text.size() >= 8) {
        std::int64_t seconds = 0;
        std::memcpy(&seconds, text.data(), sizeof seconds);
        CheckInstant(seconds, zone, formats);
    }
    if (text.size() >= 11) CheckTextRoundTrip(CalendarFrom(text), formats);

    // The text as the user's formats read it.
    if (const auto read = platform::StrToDateTime(text)) {
        FUZZ_CHECK(IsValid(*read));
        FUZZ_CHECK_EQ(AtPrecision(*read, formats), *read);
        CheckTextRoundTrip(*read, formats);
    }
    return 0;
}
