/*
 * Decides and renders a StatusReport filled elsewhere. ServerNotAsked and StatusExitStatus pick
 * the exit status of --status, while StatusLines and StatusJson render the rows in order, as
 * tab-separated lines or as a JSON document. Both renderings take the status text from StatusName
 * and times from Iso8601Utc through TimeText. A time no calendar date can hold therefore shows as
 * "-" or null, the same as an unknown time. Every string put into the JSON goes through
 * JsonString.
 */
#include "app/StatusReport.h"

#include "platform/DateTime.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cstdio>

namespace {

// Unknown counts as present: only NotDownloaded is absent.
bool Present(const ProgramStatusRow& row) {
    return row.Status != ProgramStatus::NotDownloaded;
}

std::string SizeField(const std::optional<CopyFacts>& facts) {
    return facts && facts->Size ? std::to_string(*facts->Size) : "-";
}

// The time as UTC; empty when it is not known or no calendar date can hold it.
std::string TimeText(const std::optional<CopyFacts>& facts) {
    return facts && facts->Modified ? Iso8601Utc(*facts->Modified) : std::string();
}

std::string TimeField(const std::optional<CopyFacts>& facts) {
    const std::string text = TimeText(facts);
    return text.empty() ? "-" : text;
}

// No facts at all give a bare null; otherwise size and time each become null on their own when not
// known.
std::string JsonFacts(const std::optional<CopyFacts>& facts) {
    if (!facts) return "null";
    const std::string time = TimeText(facts);
    return std::string("{\"size\": ") + (facts->Size ? std::to_string(*facts->Size) : "null") +
           ", \"modified\": " + (time.empty() ? "null" : JsonString(time)) + "}";
}

} // namespace

// Three cases, in order. If the catalogue answered, the result is empty. If no row is present, it
// is CatalogueUnanswered. Otherwise it is the first present row's Failure, but only if every
// present row failed. For rows NotDownloaded, Updated failing "timeout", NewVersion failing
// "refused", the result is "timeout"; one present row without a failure makes it empty.
std::string ServerNotAsked(const StatusReport& report) {
    if (report.Catalogue) return {};
    const auto present = std::ranges::find_if(report.Programs, Present);
    if (present == report.Programs.end()) return report.CatalogueUnanswered;
    const bool everyOneFailed = std::ranges::all_of(
        report.Programs, [](const ProgramStatusRow& row) { return !Present(row) || !row.Failure.empty(); });
    return everyOneFailed ? present->Failure : std::string();
}

int StatusExitStatus(const StatusReport& report) {
    // Not asked wins over a new version, since a failed server says nothing reliable about
    // versions.
    if (!ServerNotAsked(report).empty()) return StatusNotAsked;
    const bool newer = std::ranges::any_of(
        report.Programs, [](const ProgramStatusRow& row) { return row.Status == ProgramStatus::NewVersion; });
    return newer ? StatusNewVersion : StatusAllCurrent;
}

// Unknown, and any value outside the enum, falls through to the shared "unknown".
std::string_view StatusName(ProgramStatus status) {
    switch (status) {
    case ProgramStatus::NotDownloaded:
        return "Not downloaded";
    case ProgramStatus::Updated:
        return "Updated";
    case ProgramStatus::NewVersion:
        return "New version!";
    case ProgramStatus::Unknown:
        break;
    }
    return "unknown";
}

std::string Iso8601Utc(std::int64_t instant) {
    const std::optional<platform::DateTime> utc = platform::UtcFromUnix(instant);
    // A failed conversion gives the empty string, which TimeField shows as "-" and JsonFacts as
    // null.
    if (!utc) return {};
    char text[64];
    // Fields are zero-padded, so 2024, 4, 15, 13, 45, 0 gives "2024-04-15T13:45:00Z".
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc->Year, utc->Month, utc->Day,
                  utc->Hour, utc->Minute, utc->Second);
    return text;
}

std::string JsonString(std::string_view text) {
    static const char Hex[] = "0123456789abcdef";
    std::string json = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = platform::Utf8SequenceLength(text.substr(at));
            json += length == 0 ? std::string_view("\\ufffd") : text.substr(at, length);
            at += std::max<std::size_t>(length, 1);
            continue;
        }
        // Every byte below 0x80 is a whole character, so the position moves on before it is
        // escaped.
        ++at;
        switch (c) {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\b':
            json += "\\b";
            break;
        case '\f':
            json += "\\f";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (c < 0x20) {
                json += "\\u00";
                json += Hex[c >> 4];
                json += Hex[c & 0xF];
            } else {
                json += static_cast<char>(c);
            }
        }
    }
    return json + "\"";
}

std::string StatusLines(const StatusReport& report) {
    std::string lines;
    for (const ProgramStatusRow& row : report.Programs) {
        const std::string fields[] = {row.File,
                                      row.Caption,
                                      std::string(StatusName(row.Status)),
                                      SizeField(row.Local),
                                      TimeField(row.Local),
                                      SizeField(row.Server),
                                      TimeField(row.Server)};
        // Seven fields: the last ends the line, the others get a tab. The test compares addresses,
        // so a field whose text equals the last field's still gets a tab.
        for (const std::string& field : fields)
            lines += field + (&field == &fields[std::size(fields) - 1] ? '\n' : '\t');
    }
    return lines;
}

std::string StatusJson(const StatusReport& report) {
    std::string json =
        "{\n  \"server\": " + JsonString(report.Server) + ",\n  \"folder\": " + JsonString(report.Folder) +
        ",\n  \"catalogue\": " + (report.Catalogue ? "true" : "false") + ",\n  \"programs\": [";
    // The first row follows "[" on a new line and later rows follow a comma, so no comma trails
    // the last row.
    const char* separator = "\n";
    for (const ProgramStatusRow& row : report.Programs) {
        json += separator;
        json += "    {\"file\": " + JsonString(row.File) + ", \"caption\": " + JsonString(row.Caption) +
                ", \"status\": " + JsonString(StatusName(row.Status)) +
                ", \"local\": " + JsonFacts(row.Local) + ", \"server\": " + JsonFacts(row.Server) + "}";
        separator = ",\n";
    }
    // An empty list closes on the same line as "[]".
    return json + (report.Programs.empty() ? "]\n}\n" : "\n  ]\n}\n");
}
