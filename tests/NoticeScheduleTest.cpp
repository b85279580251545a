// What the daily check's notices tell over a month of runs: each run's statuses go in with the
// record the runs before it left, and the notice it posts (or none) comes out.
#include "app/NoticeSchedule.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const std::string Mirror = "http://mirror.example/";
constexpr std::int64_t March1st2026 = 1772323200; // 00:00 UTC
struct Program {
    const char* Caption;
    const char* File;
};
const Program Programs[] = {
    {"Vokta", "Vokta.exe"}, {"Dunka", "dunka.exe"}, {"Regna", "regna.exe"}, {"Skrivo", "skrivo.exe"}};

// "day 8 00:05": that day of March 2026, at that time.
std::int64_t At(const std::string& when) {
    std::istringstream text(when);
    std::string day;
    int number = 0, hours = 0, minutes = 0;
    char colon = 0;
    text >> day >> number >> hours >> colon >> minutes;
    return March1st2026 + (number - 1) * 86400 + hours * 3600 + minutes * 60;
}

// The server's copy of a program's version N: the same in every folder.
CopyFacts Version(std::size_t program, int number) {
    return {1000 * number + static_cast<std::int64_t>(program), March1st2026 - 30 * 86400 + number * 86400};
}

// "Vokta v2, Regna ?" as the statuses of one run: a program named with "vN" has that new version
// on the server, one with "?" is unknown (its HEAD failed), every other one is current ("all
// current": every one); "server not asked": every HEAD failed.
StatusReport Statuses(const std::string& server) {
    StatusReport report;
    for (const auto& program : Programs) {
        ProgramStatusRow row;
        row.File = program.File;
        row.Caption = program.Caption;
        row.Status = ProgramStatus::Updated;
        row.Local = Version(static_cast<std::size_t>(&program - Programs), 1);
        row.Server = row.Local;
        if (server == "server not asked") {
            row.Status = ProgramStatus::Unknown;
            row.Server.reset();
            row.Failure = "Couldn't connect to server";
        }
        report.Programs.push_back(row);
    }
    std::istringstream named(server == "server not asked" || server == "all current" ? "" : server);
    for (std::string caption, version; named >> caption >> version;) {
        if (version.back() == ',') version.pop_back();
        const auto named = std::ranges::find_if(
            Programs, [&](const Program& program) { return program.Caption == caption; });
        if (named == std::end(Programs)) throw std::invalid_argument("no program " + caption);
        const auto program = static_cast<std::size_t>(named - Programs);
        ProgramStatusRow& row = report.Programs[program];
        if (version == "?") {
            row.Status = ProgramStatus::Unknown;
            row.Server.reset();
            row.Failure = "HTTP status 500 instead of 200";
        } else {
            row.Status = ProgramStatus::NewVersion;
            row.Server = Version(program, std::stoi(version.substr(1)));
        }
    }
    return report;
}

std::string Named(const std::vector<std::string>& captions) {
    std::string joined;
    for (const std::string& caption : captions)
        joined += (joined.empty() ? "" : ", ") + caption;
    return joined.empty() ? "none" : joined;
}

enum class Posting { Accepted, Failed };

// A month of notices, in the order of the runs; each row's record is what the rows above left.
TEST(NoticeSchedule, AMonthOfNotices) {
    // clang-format off
    const struct {
        const char* When;
        const char* Folder;
        const char* Server; // what the server has that this computer has not (see Statuses)
        const char* Notice; // the captions it names, or "none"
        const char* Why;
        Posting Posted = Posting::Accepted;
    } runs[] = {
        {"day 1 00:40",   "ftp/64/",  "Vokta v2, Dunka v2",                       "Vokta, Dunka",                "the first notice"},
        {"day 2 00:15",   "ftp/64/",  "Vokta v2, Dunka v2",                       "none",                        "the same versions the next day"},
        {"day 3 00:55",   "ftp/64/",  "Vokta v2, Dunka v2, Regna v2",             "Regna",                       "one more new version, alone"},
        {"day 4 00:20",   "ftp/64/",  "server not asked",                         "none",                        "a run that asked nothing changes nothing"},
        {"day 5 00:30",   "ftp/64/",  "Vokta v2, Regna v2",                       "none",                        "Dunka updated in between: it leaves the record"},
        {"day 6 00:10",   "ftp/",     "Vokta v2",                                 "Vokta",                       "the 32-bit folder: its record is its own"},
        {"day 7 00:50",   "ftp/64/",  "Vokta v2, Regna v2",                       "none",                        "six days since Vokta was told"},
        {"day 8 00:05",   "ftp/64/",  "Vokta v2, Regna v2",                       "Vokta, Regna",                "a week later: the reminder names all waiting"},
        {"day 9 00:35",   "ftp/64/",  "Vokta v2, Dunka v2, Regna v2",             "Dunka",                       "Dunka's old copy back: told anew"},
        {"day 10 00:25",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2",             "Vokta",                       "a newer Vokta on the server: new again"},
        {"day 11 00:45",  "ftp/64/",  "Vokta ?, Dunka v2, Regna v2",              "none",                        "Vokta unknown: its record stays"},
        {"day 12 00:15",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2",             "none",                        "Vokta v3 was told on day 10"},
        {"day 13 00:30",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2, Skrivo v2",  "Skrivo",                      "no notification service: nothing recorded", Posting::Failed},
        {"day 14 00:30",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2, Skrivo v2",  "Skrivo",                      "shown at last"},
        {"day 15 00:20",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2, Skrivo v2",  "Vokta, Dunka, Regna, Skrivo", "a week after Regna's reminder"},
        {"day 16 00:40",  "ftp/",     "Vokta v2",                                 "Vokta",                       "the 32-bit folder's own reminder"},
        {"day 21 00:50",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2, Skrivo v2",  "none",                        "six days since the reminder"},
        {"day 22 00:30",  "ftp/64/",  "Vokta v3, Dunka v2, Regna v2, Skrivo v2",  "Vokta, Dunka, Regna, Skrivo", "the next week's reminder"},
        {"day 29 00:10",  "ftp/64/",  "all current",                              "none",                        "everything updated: the record is empty"},
        {"day 30 00:45",  "ftp/64/",  "Regna v3",                                 "Regna",                       "a new version after all that"},
    };
    // clang-format on
    ToldVersions record;
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.When) + ", " + run.Folder + ": " + run.Why);
        const NoticePlan plan = PlanNotice(record, Mirror + run.Folder, Statuses(run.Server), At(run.When));
        EXPECT_EQ(Named(plan.Captions), run.Notice);
        record = run.Posted == Posting::Accepted ? plan.Shown : plan.Unshown;
    }
    const ToldVersions left{
        {Mirror + "ftp/64/regna.exe", {Version(2, 3), At("day 30 00:45")}},
        {Mirror + "ftp/Vokta.exe", {Version(0, 2), At("day 16 00:40")}},
    };
    EXPECT_EQ(record, left);
}

// Versions wait, all told recently: no notice, and one line for the session log says why.
TEST(NoticeSchedule, AQuietRunSaysWhyInOneLine) {
    ToldVersions record;
    const StatusReport statuses = Statuses("Vokta v2, Dunka v2");
    record = PlanNotice(record, Mirror + "ftp/64/", statuses, At("day 1 00:40")).Shown;
    const NoticePlan quiet = PlanNotice(record, Mirror + "ftp/64/", statuses, At("day 2 00:15"));
    EXPECT_TRUE(quiet.Captions.empty());
    EXPECT_EQ(quiet.Shown, record);
    EXPECT_EQ(quiet.Quiet,
              "No desktop notice: the new versions of Vokta, Dunka were told less than a week ago "
              "(the next reminder from 2026-03-07T12:40:00Z)");
    EXPECT_EQ(PlanNotice({}, Mirror + "ftp/64/", Statuses(""), At("day 2 00:15")).Quiet, "")
        << "nothing waits: nothing to say";
}

// Not even a folder left with nothing present to ask: the records of the programs gone from it
// wait for a server that answers.
TEST(NoticeSchedule, AServerThatCouldNotBeAskedChangesNothing) {
    const ToldVersions record{{Mirror + "ftp/64/Vokta.exe", {Version(0, 2), At("day 1 00:40")}}};
    StatusReport nothingHere;
    nothingHere.CatalogueUnanswered = "Couldn't connect to server";
    for (const Program& program : Programs)
        nothingHere.Programs.push_back(
            {program.File, program.Caption, ProgramStatus::NotDownloaded, {}, {}, {}});
    const NoticePlan plan = PlanNotice(record, Mirror + "ftp/64/", nothingHere, At("day 9 00:40"));
    EXPECT_TRUE(plan.Captions.empty());
    EXPECT_EQ(plan.Shown, record);
    EXPECT_EQ(plan.Unshown, record);
}

} // namespace
