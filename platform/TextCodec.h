#pragma once
// The locale's narrow character set (what the settings file and the log file are written in) and
// conversion between it and the UTF-8 text the program keeps in memory.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// nl_langinfo(CODESET) of the user's locale (LC_CTYPE from the environment), or the override.
std::string NarrowCodeset();

// Tests set a legacy set such as "ISO-8859-1"; nullopt returns to the locale's.
void OverrideNarrowCodeset(std::optional<std::string> codeset);

// UTF-8 to the narrow set; a character the set cannot hold becomes '?'.
std::string Utf8ToNarrow(std::string_view utf8);
// The narrow set to UTF-8; bytes that are not valid in the set become '?'.
std::string NarrowToUtf8(std::string_view narrow);
// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, past U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text);
// The text with each byte that does not begin a valid UTF-8 sequence replaced by '?'.
std::string ValidUtf8(std::string_view text);

// Both ways: the text as it comes back after passing through the narrow set.
std::string ThroughNarrow(std::string_view utf8);

} // namespace platform
