#pragma once
// The user's short date and long time formats, and date-and-time texts built from them.
// Patterns use the letters d, M, y, H, h, m, s, z and AP/ap (dd.MM.yyyy, HH:mm:ss, ...);
// any other character is copied, and text in single quotes is literal.
#include "platform/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct LocaleFormats {
    std::string ShortDate; // e.g. "dd.MM.yyyy"
    std::string LongTime;  // e.g. "HH:mm:ss"
};

// The formats in force: the override when one is set, else LC_TIME's D_FMT and T_FMT.
LocaleFormats CurrentLocaleFormats();

// Tests and callers that need fixed formats set them here; nullopt returns to LC_TIME.
void OverrideLocaleFormats(std::optional<LocaleFormats> formats);

// Translates a strftime pattern ("%d.%m.%Y") into the letters above ("dd.MM.yyyy").
std::string PatternFromStrftime(std::string_view strftimePattern);

std::string FormatDateTime(std::string_view pattern, const DateTime& value);

// Short date of the value.
std::string DateToStr(const DateTime& value);
// Short date, a blank and the long time; the time is left out when it is exactly midnight.
std::string DateTimeToStr(const DateTime& value);

// Reads a text written with the short date format, optionally followed by a blank and a time
// written with the long time format. The time may be cut short: hours, then optional minutes,
// then optional seconds. Returns nullopt when the text does not fit or names no valid date.
std::optional<DateTime> StrToDateTime(std::string_view text);

} // namespace platform
