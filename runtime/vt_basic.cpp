#include "runtime/vt_basic.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/LocaleFormats.h"
#include "platform/UiServices.h"

namespace {
constexpr char InitialTimeSep = ':';
constexpr const char* TraceHead = "LOGSTRING: ";

// Counted from 1; fewer when the text is shorter.
std::string CharactersSevenToTen(const std::string& text) {
    return text.size() > 6 ? text.substr(6, 4) : "";
}
} // namespace

// The strings are not constinit: clang 14 with libstdc++ 12 has no constant initialiser for
// std::string. Nothing touches them before main() starts the units, so ordinary initialisation
// is enough.
constinit char TimeSep = InitialTimeSep;
std::string CurrentYear;
std::string StartupTrace = TraceHead;

bool CtrlKeyDown() {
    return platform::Ui().Keys().Ctrl;
}

bool ShiftKeyDown() {
    return platform::Ui().Keys().Shift;
}

std::int32_t FileSizeByName(const std::string& Name) {
    const auto size = platform::FirstMatchSize(platform::ExpandFileName(Name));
    if (!size) return -1;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*size));
}

std::string NowText() {
    return platform::DateTimeToStr(platform::Now());
}

void StartBasicHelpers() {
    const platform::DateTime now = platform::Now();
    const std::string timeText = platform::FormatDateTime(platform::CurrentLocaleFormats().LongTime, now);
    TimeSep = timeText.find(':') != std::string::npos ? ':' : '.';
    // After a stop the trace is empty; a new start begins a new trace.
    if (StartupTrace.empty()) StartupTrace = TraceHead;
    StartupTrace += " vt_basic_START: " + NowText();
    CurrentYear = CharactersSevenToTen(platform::DateToStr(now));
    StartupTrace += " vt_basic_STOP: " + NowText();
}

void StopBasicHelpers() {
    TimeSep = InitialTimeSep;
    CurrentYear.clear();
    StartupTrace.clear();
}
