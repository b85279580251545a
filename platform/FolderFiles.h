#pragma once
// Files as seen from an open folder: each name is looked up in the folder a descriptor holds, so a
// folder renamed or replaced meanwhile changes nothing, and no symbolic link is followed at the
// last step unless asked. For work that must know that what it read, judged and replaced is one
// and the same file (the maker's tool over its mirror), and for the path-based helpers of the
// updater, which are these with CurrentFolder.
//
// Functions that open say a failure by an invalid Descriptor with errno set, or by the errno they
// return; functions that read throw std::runtime_error with a short reason and no path (the caller
// names the file).
#include "platform/Descriptor.h"
#include "platform/Signature.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// In place of a folder's descriptor: names are paths, relative to the current folder (AT_FDCWD).
inline constexpr int CurrentFolder = -100;

enum class FileKind { Regular, Folder, Link, Other };

// What the file system says of a file (of the entry itself, for a link): enough to tell whether it
// changed, and who may read it.
struct FileFacts {
    FileKind Kind = FileKind::Other;
    unsigned Mode = 0; // the permission bits, 07777
    unsigned Owner = 0;
    unsigned Group = 0;
    unsigned Links = 0;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t Modified = 0; // seconds since the epoch
    std::int64_t ModifiedNanoseconds = 0;
    std::int64_t Changed = 0; // the last change of the entry itself (chmod, link, write)
    std::int64_t ChangedNanoseconds = 0;
};
// Whether the two looks saw one file that nothing wrote, and no other file took the place of.
bool SameStamp(const FileFacts& a, const FileFacts& b);

// The facts of the open file; throws std::runtime_error.
FileFacts FactsOf(int fd);
// The facts of the entry name in folder, a link taken as itself; nullopt (errno set) when there is none.
std::optional<FileFacts> FactsAt(int folder, const std::string& name);

enum class FollowLink { No, Yes };
// The folder name in parent, opened to look up names in; a symbolic link at name is followed only
// with FollowLink::Yes. An invalid Descriptor, errno set, when it cannot be opened.
Descriptor OpenFolder(int parent, const std::string& name, FollowLink follow = FollowLink::No);

struct FolderEntry {
    std::string Name;
    bool IsFolder = false; // a real folder; a link to a folder is not one
    bool IsLink = false;
    FileFacts Facts; // of the entry itself
};
// Every entry of the open folder but "." and "..", sorted by name, each with its own facts (an
// entry gone between the listing and the look is left out); throws std::runtime_error when the
// folder cannot be listed.
std::vector<FolderEntry> ListFolderAt(int folder);

// Thrown when a file is written while it is read, or another file takes its name.
struct ChangedWhileRead : std::runtime_error {
    ChangedWhileRead() : std::runtime_error("changed while it was read") {}
};

// A file read once: its descriptor stays open, so that it can be asked later whether the file is
// still the one that was read, and read again for its bytes.
struct HashedFile {
    Descriptor File;
    FileFacts Facts;
    Digest Hash{}; // BLAKE2b-512
};
// Opens the regular file name in folder (a link is not followed, a FIFO not waited on), takes its
// facts, hashes it and looks at its facts again. Throws ChangedWhileRead, or std::runtime_error
// when it cannot be read or is not a regular file.
HashedFile ReadAndHash(int folder, const std::string& name);
// Whether the file read is still what stands at name in folder, unwritten since it was read.
bool StillTheFileRead(int folder, const std::string& name, const HashedFile& file);
// The whole file read again from its descriptor; throws ChangedWhileRead when it changed.
std::string ContentOf(const HashedFile& file);

// Whose small file may be read.
enum class SmallFileOwner {
    Anyone,   // any regular file
    ThisUser, // only one of this user's with no second name: a file this program keeps for itself
};
// The bytes of the small regular file name in folder (a FIFO not waited on, a symbolic link at
// name followed only with FollowLink::Yes), at most limit of them; nullopt when nothing readable of
// that owner stands there, or it holds more.
std::optional<std::string> ReadSmallFile(int folder, const std::string& name, std::size_t limit,
                                         SmallFileOwner owner = SmallFileOwner::Anyone,
                                         FollowLink follow = FollowLink::No);

// Removes the entry name in folder (a link itself, never its target); 0 or the errno.
int RemoveAt(int folder, const std::string& name);
// Flushes the folder's entries to disk, so the renames into it survive a crash; 0, or the errno of
// a failure. A file system that cannot flush a folder at all is no failure.
int SyncFolder(int folder);

} // namespace platform
