/*
 * Decides what a notice names by sorting each new-version row into fresh (not recorded, or its
 * server copy differs) or told (the same facts recorded). From the earliest told time it decides
 * whether a reminder is due, then names the fresh versions plus, when due, the told ones. Shown
 * and Unshown both start as copies of the record; only Shown gains the named versions.
 */
#include "app/NoticeSchedule.h"

#include <algorithm>
#include <optional>

namespace {

// A present program's new version, and what the record says of it.
struct Waiting {
    const ProgramStatusRow* Row;
    std::string Key;
    // The record's time when a notice already named this very version.
    std::optional<std::int64_t> Told;
};

std::string JoinedCaptions(const std::vector<Waiting>& versions) {
    std::string joined;
    for (const Waiting& version : versions)
        joined += (joined.empty() ? "" : ", ") + version.Row->Caption;
    return joined;
}

} // namespace

NoticePlan PlanNotice(const ToldVersions& record, const std::string& folderUrl, const StatusReport& report,
                      std::int64_t now) {
    // Both records start as the old one, so the early return below leaves everything as it was.
    NoticePlan plan{{}, record, record, {}};
    if (!ServerNotAsked(report).empty()) return plan;
    std::vector<Waiting> fresh, told;
    for (const ProgramStatusRow& row : report.Programs) {
        const std::string key = folderUrl + row.File;
        if (row.Status == ProgramStatus::Unknown) continue;
        if (row.Status != ProgramStatus::NewVersion) {
            plan.Shown.erase(key);
            plan.Unshown.erase(key);
            continue;
        }
        const auto recorded = record.find(key);
        // A row without server facts compares as empty CopyFacts, matching a record whose SIZE and
        // TIME are both empty.
        if (recorded != record.end() && recorded->second.Server == row.Server.value_or(CopyFacts{}))
            told.push_back({&row, key, recorded->second.Told});
        else
            fresh.push_back({&row, key, std::nullopt});
    }
    std::optional<std::int64_t> earliestTold;
    for (const Waiting& version : told)
        earliestTold = std::min(earliestTold.value_or(*version.Told), *version.Told);
    const bool reminderDue = earliestTold && now - *earliestTold >= ReminderInterval;

    std::vector<Waiting> named = fresh;
    if (reminderDue) named.insert(named.end(), told.begin(), told.end());
    // In the catalogue's order, whichever list a version came from.
    std::ranges::sort(named, {}, [](const Waiting& version) { return version.Row; });
    for (const Waiting& version : named) {
        plan.Captions.push_back(version.Row->Caption);
        plan.Shown[version.Key] = {version.Row->Server.value_or(CopyFacts{}), now};
    }
    // Told is not empty here, so earliestTold has a value.
    if (named.empty() && !told.empty())
        plan.Quiet = "No desktop notice: the new versions of " + JoinedCaptions(told) +
                     " were told less than a week ago (the next reminder from " +
                     Iso8601Utc(*earliestTold + ReminderInterval) + ")";
    return plan;
}
