#pragma once
// The one freshness rule. The status column and the download decide by it alike, whether the
// server's facts come from a HEAD or from the folder's catalogue, so a row never reads "Updated"
// while its Download would replace the file.
#include <cstdint>
#include <optional>
#include <string>

// What is known of one copy of a file; a fact the server did not give stays unknown.
struct CopyFacts {
    std::optional<std::int64_t> Size;
    std::optional<std::int64_t> Modified; // seconds since the epoch
};

// The local copy: the whole size of sizeOf and the modification time of timeOf (a download's date
// test looks at the bare name in the working folder, its size at the name it was given); nullopt
// when nothing is at sizeOf (links are followed).
std::optional<CopyFacts> LocalCopy(const std::string& sizeOf, const std::string& timeOf);

// Whether the server's copy should replace the local one: there is none here, or both sizes are
// known and differ, or the server dates its copy later at whole minutes of the local clock (a copy
// saved a few seconds after the server's is the same version). An unknown fact decides nothing.
bool ServerCopyNewer(const std::optional<CopyFacts>& local, const CopyFacts& server);
