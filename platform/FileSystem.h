#pragma once
// File-system queries the units need, on POSIX paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

} // namespace platform
