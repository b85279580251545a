/*
 * Gathers the local copy's facts and applies the freshness rule shared by the status column and
 * the download. StatusVerdict builds on ServerCopyNewer, turning its answer into Updated or
 * NewVersion.
 */
#include "download/Freshness.h"

#include "platform/DateTime.h"
#include "platform/FileSystem.h"

std::optional<CopyFacts> LocalCopy(const std::string& sizeOf, const std::string& timeOf) {
    const std::string sized = platform::ExpandFileName(sizeOf);
    // Presence is judged at sizeOf alone; timeOf is read only when sizeOf exists.
    if (!platform::FileExists(sized)) return std::nullopt;
    // The whole size: a 32-bit size would make every file of 2 GiB or more look changed.
    return CopyFacts{platform::FirstMatchSize(sized),
                     platform::ModifiedInstant(platform::ExpandFileName(timeOf))};
}

bool ServerCopyNewer(const std::optional<CopyFacts>& local, const CopyFacts& server) {
    if (!local) return true;
    if (local->Size && server.Size && *local->Size != *server.Size) return true;
    // Whole minutes: a server copy from 10:00:50 against a local one from 10:00:20 is not newer,
    // because both fall in 10:00.
    return local->Modified && server.Modified &&
           platform::StartOfLocalMinute(*server.Modified) > platform::StartOfLocalMinute(*local->Modified);
}

StatusAnswer::Verdict StatusVerdict(const std::optional<CopyFacts>& local, const CopyFacts& server) {
    // Checked before ServerCopyNewer, which would call a missing local copy newer; here it reads
    // Unknown.
    if (!local || (!server.Size && !server.Modified)) return StatusAnswer::Verdict::Unknown;
    return ServerCopyNewer(local, server) ? StatusAnswer::Verdict::NewVersion : StatusAnswer::Verdict::Updated;
}
