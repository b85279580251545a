#pragma once
// What the daily check (--status --notify) tells the user, from what earlier notices told: a
// notice names the server versions that are new since the last notice the user was shown, and
// reminds of the versions it named that still wait at most once a week. Pure: the record, this
// run's statuses and the time in, the notice's names and the record to keep out; reading and
// saving the record is NoticeRecord's.
//
// A version is the server copy's size and time as the status report has them: a program whose
// version a notice already named is not named again while it waits, one the server replaced by
// another is new again. A run names the new versions and, when a reminder is due, every waiting
// one too; it posts nothing when it names nothing. A reminder is due when one of the waiting
// versions was last named ReminderInterval ago or more. Whatever a notice names is recorded as
// told at that run's time. A program that is current again or gone from the folder (updated,
// removed) leaves the record, so a later version of it is news again; one whose status is unknown
// this run keeps its record; a run whose server could not be asked changes nothing.
#include "app/StatusReport.h"
#include "download/Freshness.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A week, less the half day a daily timer's start may wander (its random delay, a day made up
// at the next boot): the reminder comes with the seventh daily check, not the eighth.
constexpr std::int64_t ReminderInterval = 7 * 24 * 3600 - 12 * 3600;

// A server version a notice named, and when (seconds since the epoch).
struct ToldVersion {
    CopyFacts Server;
    std::int64_t Told = 0;

    bool operator==(const ToldVersion&) const = default;
};

// Keyed by the server folder's URL (ending in '/') followed by the file's name, so the folders'
// records never mix.
using ToldVersions = std::map<std::string, ToldVersion>;

struct NoticePlan {
    // The captions the notice names, in the catalogue's order; empty: no notice.
    std::vector<std::string> Captions;
    // The record to keep once the service has accepted the notice.
    ToldVersions Shown;
    // The record to keep when no notice was posted or it could not be: what left it, and nothing
    // told.
    ToldVersions Unshown;
    // Why no notice is posted although versions wait (all were told recently), as one line for
    // the session log; empty otherwise.
    std::string Quiet;
};

// folderUrl: the server folder report was asked in, ending in '/'; now: seconds since the epoch.
NoticePlan PlanNotice(const ToldVersions& record, const std::string& folderUrl, const StatusReport& report,
                      std::int64_t now);
