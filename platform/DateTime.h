#pragma once
// A calendar date and time of day in the local time zone, as the user's formats show it.
#include <compare>
#include <cstdint>

namespace platform {

struct DateTime {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Millisecond = 0;

    auto operator<=>(const DateTime&) const = default;
    bool IsMidnight() const { return Hour == 0 && Minute == 0 && Second == 0 && Millisecond == 0; }
};

// The clock now, in local time.
DateTime Now();

// Seconds (and nanoseconds) since the Unix epoch to local time, and back. The reverse lets the
// C library resolve daylight-saving time for the local zone.
DateTime LocalFromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t UnixFromLocal(const DateTime& local);

} // namespace platform
