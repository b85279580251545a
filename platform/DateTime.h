#pragma once
// A calendar date and time of day in the local time zone, as the user's formats show it.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct DateTime {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;

    auto operator<=>(const DateTime&) const = default;
    bool IsMidnight() const { return Hour == 0 && Minute == 0 && Second == 0 && Millisecond == 0; }
};

// The clock now, in local time.
DateTime Now();
// The clock now, in seconds since the Unix epoch: what expiry and "signed in the future" are
// judged against. Tests move it with ShiftClockForTests (seconds added from then on).
std::int64_t UnixNow();
void ShiftClockForTests(std::int64_t seconds);

// Seconds (and nanoseconds) since the Unix epoch to local time, and back. The reverse lets the
// C library resolve daylight-saving time for the local zone; an hour that the clock change
// repeats is ambiguous there, so exact instants are kept as seconds wherever they exist. A time
// the calendar cannot hold gives the default DateTime.
DateTime LocalFromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t UnixFromLocal(const DateTime& local);
// The same instant as a date and time of UTC (milliseconds 0); nullopt when no calendar date the
// C library knows can hold it.
std::optional<DateTime> UtcFromUnix(std::int64_t seconds);

// The years a file time may fall in (what file systems and DateTime hold): 1601 to 9999.
bool IsFileTimeInRange(std::int64_t seconds);

// The instant at the start of the local minute that holds seconds: the seconds of the local
// clock cut off, without going through any text. Never later than seconds, and less than a minute
// before it: for the first few instants an int64 holds, whose minute began earlier, the first one.
std::int64_t StartOfLocalMinute(std::int64_t seconds);

// The instant as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), with the English names HTTP
// wants whatever the locale; "" outside the years a file time may fall in.
std::string HttpDate(std::int64_t seconds);

} // namespace platform
