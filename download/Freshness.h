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

    bool operator==(const CopyFacts&) const = default;
};

// The local copy: the whole size of sizeOf and the modification time of timeOf (a download's date
// test looks at the bare name in the working folder, its size at the name it was given); nullopt
// when nothing is at sizeOf (links are followed).
std::optional<CopyFacts> LocalCopy(const std::string& sizeOf, const std::string& timeOf);

// Whether the server's copy should replace the local one: there is none here, or both sizes are
// known and differ, or the server dates its copy later at whole minutes of the local clock (a copy
// saved a few seconds after the server's is the same version). An unknown fact decides nothing.
bool ServerCopyNewer(const std::optional<CopyFacts>& local, const CopyFacts& server);

// What a status refresh learned of one present file.
struct StatusAnswer {
    enum class Verdict { Updated, NewVersion, Unknown };
    Verdict Status = Verdict::Unknown;
    // The server's size and time, where its catalogue or its HEAD gave them.
    CopyFacts Server;
    // Why the server could not be asked about the file (the HEAD's error); empty when it answered.
    std::string Failure;
};

// The status of a local copy against what the server said of its own: Unknown when there is no
// local copy to compare, or the server gave neither size nor time (it vouches for nothing); else
// NewVersion when ServerCopyNewer, Updated otherwise.
StatusAnswer::Verdict StatusVerdict(const std::optional<CopyFacts>& local, const CopyFacts& server);
