#pragma once
// A mirror held for a change by the maker's tool: its lock taken exclusively and its server
// folders (ftp/, then ftp/64/ inside it) opened, each where a symbolic link to it leads. What both
// the publish of programs and the publish of a key list start with, so that one change of a mirror
// runs at a time and both see the same folders. Also the rule of who may read what such a change
// writes beside the programs.
#include "platform/AtomicFile.h"
#include "platform/Descriptor.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace publish {

// The mirror's lock, MIRROR/.hentraEn-publish.lock: outside the server folders, so no client ever
// sees it, and never removed. A publish holds it exclusively, a check shared (a mirror that never
// had a publish needs no file for that).
inline constexpr const char* LockFileName = ".hentraEn-publish.lock";

struct ServerFolder {
    platform::Descriptor Fd;
    std::string Path; // "ftp/64/"
    std::string Root; // the same as other programs reach it: "MIRROR/ftp/64/"
};

class HeldMirror {
public:
    // Takes the lock of mirror and opens its server folders; a folder that is not there is told on
    // out ("ftp/64/: skipped: no such folder in the mirror"). False, with one line on err, when the
    // mirror cannot be opened or locked, another publish holds it, it holds neither folder, or
    // ftp/64/ is ftp/ itself.
    bool Take(const std::string& mirror, std::ostream& out, std::ostream& err);
    // The folders opened, ftp/ first; the caller may move them out.
    std::vector<ServerFolder>& Folders() { return m_folders; }

private:
    platform::Descriptor m_mirror;
    std::optional<platform::FileLock> m_lock;
    std::vector<ServerFolder> m_folders;
};

// What a publish writes beside the programs is read by whoever may read what it vouches for (a
// web server running as another user, most often), whatever the maker's umask: a new file gets
// the read bits given; a file it replaces keeps its own mode and owner. Never in place
// half-written: the folder is flushed once, after all.
platform::ReplaceRules ReadableAs(unsigned readBits);

} // namespace publish
