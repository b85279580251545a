#pragma once
// File-system queries the units need, on POSIX paths.
#include "platform/DateTime.h"
#include "platform/FolderFiles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A relative name made absolute against the current directory; "." and ".." are resolved
// lexically, symbolic links are not.
std::string ExpandFileName(std::string_view name);

// True when the name exists as a file or folder; symbolic links are followed.
bool FileExists(std::string_view name);

// The size of the first directory entry that matches the name, whose last component may hold
// the wildcards '*' and '?'. Any entry counts (hidden files and folders too); a folder's size
// is 0. Among several matches the first in name order wins. Symbolic links are followed (one
// whose target is missing matches nothing); a name ending in '/' names no entry. Returns
// nullopt when nothing matches or the folder cannot be read.
std::optional<std::int64_t> FirstMatchSize(std::string_view name);

// True when the entry at the name is a symbolic link (trailing '/' ignored, the link not followed).
bool IsSymbolicLink(std::string_view name);

// True when the name is an existing folder (links followed).
bool DirectoryExists(std::string_view name);

// Creates one folder whose parent must exist. 0 on success, else the errno of mkdir
// (EEXIST when it exists, ENOENT when the parent is missing).
int CreateFolder(std::string_view path);
// Creates the folder and every missing parent; false when it is not a folder afterwards.
bool ForceDirectories(std::string_view path);

// True when the file exists and its owner may not write it.
bool IsReadOnly(std::string_view path);
// Gives the owner write permission back; false when that fails.
bool ClearReadOnly(std::string_view path);

// Removes a file or a symbolic link (never its target); false when nothing was removed.
bool DeleteFile(std::string_view path);
// Removes an empty folder; false when it is not empty or cannot be removed.
bool RemoveFolder(std::string_view path);

// The entries of a folder except "." and "..", sorted by name (ListFolderAt of FolderFiles.h for
// the folder at path). Symbolic links are reported as links, never followed. Empty when the folder
// cannot be read.
std::vector<FolderEntry> ListFolder(std::string_view path);

// The bytes this user may still write on the file system that holds path (a file or folder);
// nullopt when it cannot be asked.
std::optional<std::int64_t> FreeSpace(std::string_view path);
// Whether a write that failed with this errno failed for lack of space: the disk is full, the
// user's quota is used up, or the file would pass the size limit (ulimit -f).
bool IsOutOfSpace(int error);

// Last modification time as local time; nullopt when the file does not exist.
std::optional<DateTime> ModifiedTime(std::string_view path);
// The same as seconds since the Unix epoch (links followed); nullopt when the file does not exist.
std::optional<std::int64_t> ModifiedInstant(std::string_view path);
// Sets the last modification (and access) time from a local time; false on failure.
bool SetModifiedTime(std::string_view path, const DateTime& local);


} // namespace platform
