#pragma once
// The record of what the daily check's notices told (NoticeSchedule), kept in the settings:
// section NOTICES, one key per server folder URL and file name (written as ExactSettingsKey writes
// it), the value "SIZE,TIME,TOLD" in seconds since the epoch (SIZE or TIME empty where the server
// did not say). A file that left the record keeps its key with an empty value; a value that does
// not read as a record is no record, so the version is told once more rather than never.
#include "app/NoticeSchedule.h"

#include <string>
#include <vector>

// The record of files (bare names) in the server folder folderUrl (ending in '/').
ToldVersions ReadToldVersions(const std::string& folderUrl, const std::vector<std::string>& files);
// Writes the keys whose record differs between before and after, and saves them at once (a merge
// save, so other programs' settings stay) when any did. False when the save failed: the store has
// logged why.
bool SaveToldVersions(const ToldVersions& before, const ToldVersions& after);
