#pragma once
// The statuses of the catalogue programs as a plain value, for scripts: what --status prints and
// the exit status it ends with. Nothing here asks anyone anything; the value is filled by a
// refresh, and decides and renders alone.
//
// The lines, one per program in the catalogue's order, fields separated by one tab:
//   FILE  CAPTION  STATUS  LOCAL_SIZE  LOCAL_TIME  SERVER_SIZE  SERVER_TIME
// STATUS is "Not downloaded", "Updated", "New version!" or "unknown" (the server could not vouch);
// sizes in bytes, times in UTC as 2024-04-15T13:45:00Z, "-" where not known. The JSON document:
//   {"server": ORIGIN, "folder": "ftp/64/", "catalogue": BOOL,
//    "programs": [{"file", "caption", "status", "local": {"size", "modified"} or null,
//                  "server": {"size", "modified"} or null}, ...]}
// with null for a size or time not known, or one no calendar date can hold.
#include "download/Freshness.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class ProgramStatus { NotDownloaded, Updated, NewVersion, Unknown };

struct ProgramStatusRow {
    std::string File;
    std::string Caption;
    ProgramStatus Status = ProgramStatus::Unknown;
    std::optional<CopyFacts> Local;  // none when the program is not here
    std::optional<CopyFacts> Server; // none when the server said nothing of its copy
    // Why the server could not be asked about it (its HEAD failed); empty otherwise.
    std::string Failure;
};

struct StatusReport {
    std::string Server;     // the download server's origin, "http://host:port"
    std::string Folder;     // the server folder asked, below the origin: "ftp/64/"
    bool Catalogue = false; // the folder's signed catalogue answered what it lists
    // Why the server gave no answer at all to the catalogue request; empty when it answered.
    std::string CatalogueUnanswered;
    std::vector<ProgramStatusRow> Programs;
};

// The exit statuses of --status.
constexpr int StatusAllCurrent = 0;
constexpr int StatusNotAsked = 1;
constexpr int StatusNewVersion = 10;

// Why the server could not be asked at all: with no catalogue, every present program's HEAD
// failed (the first failure), or, with nothing present to ask, the catalogue request got no answer.
// Empty when the server was asked.
std::string ServerNotAsked(const StatusReport& report);
// StatusNotAsked when ServerNotAsked says so; else StatusNewVersion when a present program has a
// new version; else StatusAllCurrent.
int StatusExitStatus(const StatusReport& report);

// The text of a status: "Not downloaded", "Updated", "New version!", "unknown".
std::string_view StatusName(ProgramStatus status);
// An instant as UTC, "2024-04-15T13:45:00Z"; empty when no calendar date can hold it (the lines
// then show "-" and the JSON null, as for a time not known).
std::string Iso8601Utc(std::int64_t instant);
// text as a JSON string, quotes included: '"' and '\' escaped, control characters as \n, \t, ...
// or \u00XX, other characters as they are (UTF-8); a byte that is not UTF-8 becomes U+FFFD.
std::string JsonString(std::string_view text);

// The whole output of --status, and of --status --json.
std::string StatusLines(const StatusReport& report);
std::string StatusJson(const StatusReport& report);
