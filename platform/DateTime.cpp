/*
 * Converts between Unix seconds and calendar dates through the C library's localtime_r, gmtime_r
 * and mktime, and keeps a shift that tests add to the Unix clock. Instants outside 1601 to 9999
 * fail in each conversion's own way: LocalFromUnix gives the default DateTime, UtcFromUnix gives
 * nullopt where gmtime_r cannot represent the year, and HttpDate gives an empty string.
 * StartOfLocalMinute falls back to whole UTC minutes when the local calendar cannot hold the year.
 */
#include "platform/DateTime.h"

#include <cstdio>
#include <ctime>
#include <limits>

namespace platform {

DateTime Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return LocalFromUnix(now.tv_sec, now.tv_nsec);
}

namespace {

// Added only by UnixNow; zero until a test sets it, and each ShiftClockForTests call replaces the
// earlier shift instead of adding to it.
std::int64_t ClockShift = 0;

} // namespace

std::int64_t UnixNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) + ClockShift;
}

void ShiftClockForTests(std::int64_t seconds) {
    ClockShift = seconds;
}

namespace {

// Both bounds are inclusive and counted in Unix seconds.
constexpr std::int64_t FirstFileTime = -11644473600; // 1601-01-01 00:00:00 UTC
constexpr std::int64_t LastFileTime = 253402300799;  // 9999-12-31 23:59:59 UTC

} // namespace

bool IsFileTimeInRange(std::int64_t seconds) {
    return seconds >= FirstFileTime && seconds <= LastFileTime;
}

std::int64_t StartOfLocalMinute(std::int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    // Cutting tm_sec works for any zone offset: at 14:03:27 local time the result is 27 seconds
    // earlier.
    if (localtime_r(&clock, &local) != nullptr) return seconds - local.tm_sec;
    // Past the C library's years: whole minutes of UTC. The minute of the first few instants an
    // int64 holds begins before them; the first one stands for it.
    const std::int64_t intoMinute = (seconds % 60 + 60) % 60;
    // The double remainder stays non-negative for instants before the epoch: -61 % 60 is -1, so
    // intoMinute is 59 and -61 - 59 gives -120, a whole minute.
    constexpr std::int64_t First = std::numeric_limits<std::int64_t>::min();
    // Subtracting from an instant closer than intoMinute to the minimum would overflow, so the
    // minimum itself is returned.
    return seconds < First + intoMinute ? First : seconds - intoMinute;
}

std::optional<DateTime> UtcFromUnix(std::int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&clock, &utc) == nullptr) return std::nullopt;
    return DateTime{.Year = utc.tm_year + 1900,
                    .Month = utc.tm_mon + 1,
                    .Day = utc.tm_mday,
                    .Hour = utc.tm_hour,
                    .Minute = utc.tm_min,
                    .Second = utc.tm_sec};
}

std::string HttpDate(std::int64_t seconds) {
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // The range check comes first so the weekday and month names are looked up only from a
    // filled-in tm.
    if (!IsFileTimeInRange(seconds) || gmtime_r(&clock, &utc) == nullptr) return {};
    // strftime's %a and %b follow LC_TIME, which the program sets from the user's locale.
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[utc.tm_wday], utc.tm_mday,
                  Months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

DateTime LocalFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!IsFileTimeInRange(seconds) || localtime_r(&clock, &local) == nullptr) return DateTime{};
    // The last hours of 9999 in UTC are already 10000 east of Greenwich.
    if (local.tm_year + 1900 > 9999) return DateTime{};
    return DateTime{local.tm_year + 1900,
                    local.tm_mon + 1,
                    local.tm_mday,
                    local.tm_hour,
                    local.tm_min,
                    local.tm_sec,
                    static_cast<int>(nanoseconds / 1'000'000)};
}

std::int64_t UnixFromLocal(const DateTime& local) {
    std::tm fields{};
    fields.tm_year = local.Year - 1900;
    fields.tm_mon = local.Month - 1;
    fields.tm_mday = local.Day;
    fields.tm_hour = local.Hour;
    fields.tm_min = local.Minute;
    fields.tm_sec = local.Second;
    fields.tm_isdst = -1; // let mktime decide whether daylight-saving time applies
    // mktime also normalises fields out of their range, so 32 January comes back as the instant of
    // 1 February.
    return static_cast<std::int64_t>(std::mktime(&fields));
}

} // namespace platform
