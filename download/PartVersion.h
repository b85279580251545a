#pragma once
// What a NAME.part holds the beginning of, so that a transfer that was cut (a dropped connection,
// a cancel, a killed process) can go on where it stopped instead of fetching the whole file again.
//
// The version is the file's URL, its date on the server (Last-Modified) and its whole length,
// with the Date of the answer its first bytes came in, and it is kept beside the part in
// NAME.part.version: a side file, not an extended attribute, because user attributes are missing
// on many file systems a programs folder can be on (tmpfs before Linux 6.6, vfat, many network and
// FUSE mounts) and are dropped without a word by copies and moves between file systems; a side
// file works wherever the part itself does. It is read only
// when it is a regular file of this user's with no second name (never through a link, never a
// FIFO), and written through a temporary file renamed over it, so whatever stands at the name is
// replaced, never written through. Only the holder of the part's lock writes or removes it.
//
// Resuming is safe only when the bytes kept are a beginning of the very file the server has now:
// for a file the folder's catalogue lists, the whole file is checked against the listed hash
// anyway, so any part shorter than the listed size may go on (its record, if any, must name
// the listed version, whenever it was served). Any other file goes on only under a record naming
// the version the server names now, whose date can serve as a validator: it lies at least a
// second before the Date of the answer the bytes came in (HTTP's rule for a strong date; within
// that second the file may have changed again under the same date). The request carries that date
// as If-Range, so a file that changes in between comes whole. A record written without the
// served date (by an earlier version of this program) is read, and names no validator: the file
// comes whole.
#include <cstdint>
#include <optional>
#include <string>

struct PartVersion {
    std::string Url;           // the file's URL, without a query
    std::int64_t Modified = 0; // the server's Last-Modified, seconds since the Unix epoch
    std::int64_t Size = -1;    // the whole file's length; -1 when unknown
    // The Date of the answer that brought the part's first bytes, in the same form; nullopt when
    // it had none, or the record was written without it.
    std::optional<std::int64_t> Served = {};
    bool operator==(const PartVersion&) const = default;
};

// Where a transfer begins: From 0 is the whole file; From N > 0 asks for the rest after the N
// bytes kept, with IfRange as the date of the copy they came from.
struct ResumePoint {
    std::int64_t From = 0;
    std::optional<std::int64_t> IfRange;
};

// The decision, as a table over what is known: kept, the part's length (nullopt when there is no
// part that would be reused); recorded, its record; current, the version the server names now
// (the catalogue's for a listed file, the HEAD's otherwise; nullopt when it names no date; its
// Served is not read).
ResumePoint WhereToResume(std::optional<std::int64_t> kept, const std::optional<PartVersion>& recorded,
                          const std::optional<PartVersion>& current, bool listed);

// The record beside partPath (partPath + ".version"); nullopt when there is none, or it is not a
// record this program wrote.
std::optional<PartVersion> ReadPartVersion(const std::string& partPath);
// Replaces the record; throws std::runtime_error when it cannot be written (a URL with a line
// break cannot be recorded either).
void RecordPartVersion(const std::string& partPath, const PartVersion& version);
// Removes the record (the entry itself, whatever it is); nothing when there is none.
void ForgetPartVersion(const std::string& partPath);
