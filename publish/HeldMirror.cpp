/*
 * Takes hold of a mirror for one change. The mirror folder is opened and its lock taken without
 * waiting. Then ftp/ and ftp/64/ are opened in turn, each through the descriptor of the one
 * before. The lock and the descriptors are members, so they stay held while the HeldMirror lives.
 * Folders is meaningful only after Take has returned true.
 */
#include "publish/HeldMirror.h"

#include "platform/FolderFiles.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace publish {

namespace {

const char* const FolderNames[] = {"ftp", "64"}; // ftp/, then ftp/64/ inside it

} // namespace

bool HeldMirror::Take(const std::string& mirror, std::ostream& out, std::ostream& err) {
    m_mirror = platform::OpenFolder(platform::CurrentFolder, mirror, platform::FollowLink::Yes);
    if (!m_mirror) {
        err << "hentraEn-publish: cannot open " << mirror << ": " << std::strerror(errno) << '\n';
        return false;
    }
    // A wait of zero returns at once, so a held lock is reported as another publish rather than
    // waited for.
    m_lock.emplace(m_mirror.Get(), LockFileName, std::chrono::milliseconds(0), platform::LockKind::Exclusive);
    if (m_lock->Busy()) {
        err << "hentraEn-publish: another publish of this mirror is running (" << mirror
            << "): nothing was changed; run again when it has ended\n";
        return false;
    }
    if (!m_lock->Held()) {
        err << "hentraEn-publish: cannot lock " << mirror << '/' << LockFileName << ": "
            << std::strerror(m_lock->Error()) << '\n';
        return false;
    }
    // Set to -1 once a folder is missing, so every folder inside it is skipped without an open.
    int parent = m_mirror.Get();
    std::string path;
    for (const char* name : FolderNames) {
        path += std::string(name) + "/";
        // A server folder kept elsewhere and linked into the mirror is published where it is.
        platform::Descriptor fd = parent < 0 ? platform::Descriptor()
                                             : platform::OpenFolder(parent, name, platform::FollowLink::Yes);
        if (!fd) {
            if (parent >= 0 && errno != ENOENT) {
                err << "hentraEn-publish: cannot open " << path << ": " << std::strerror(errno) << '\n';
                return false;
            }
            out << path << ": skipped: no such folder in the mirror\n";
            parent = -1;
            continue;
        }
        parent = fd.Get();
        m_folders.push_back({std::move(fd), path, mirror + "/" + path});
    }
    if (m_folders.empty()) {
        err << "hentraEn-publish: " << mirror << " holds neither ftp/ nor ftp/64/\n";
        return false;
    }
    // Through links both could be one folder, whose files would then be signed for two names.
    if (m_folders.size() == 2) {
        const auto first = platform::FactsAt(m_folders[0].Fd.Get(), ".");
        const auto second = platform::FactsAt(m_folders[1].Fd.Get(), ".");
        // The device and inode of the open folders themselves are compared, so two paths joined by
        // links are caught; if either lookup fails, this check is passed over.
        if (first && second && first->Device == second->Device && first->Inode == second->Inode) {
            err << "hentraEn-publish: ftp/64/ is ftp/ itself in " << mirror
                << ": the 32-bit and the 64-bit builds need folders of their own\n";
            return false;
        }
    }
    return true;
}

platform::ReplaceRules ReadableAs(unsigned readBits) {
    // 0755 gives 0644 and 0700 gives 0600: the owner always reads and writes, and others get at
    // most read bits.
    return {.RefuseReadOnly = false, .NewMode = 0600 | (readBits & 0444), .SyncFolder = false};
}

} // namespace publish
