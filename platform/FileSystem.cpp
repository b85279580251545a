/*
 * Wraps POSIX file calls (stat, lstat, mkdir, chmod, unlink, rmdir, utimensat, statvfs) so that
 * failures come back as false, nullopt, an errno or an empty result instead of exceptions.
 * FirstMatchSize first makes the name absolute with ExpandFileName, then splits it into folder and
 * leaf; a leaf holding * or ? is matched against the folder's entries with fnmatch, and any other
 * leaf is simply stat-ed. Modification times pass through DateTime's LocalFromUnix and
 * UnixFromLocal, so they follow the local zone and its daylight-saving rules.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::optional<std::int64_t> SizeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    // stat follows links; a directory or device that exists yields size 0, not nullopt, so it
    // still counts as found.
    return S_ISREG(info.st_mode) ? static_cast<std::int64_t>(info.st_size) : 0;
}

bool HasWildcard(std::string_view name) {
    return name.find_first_of("*?") != std::string_view::npos;
}

// fnmatch also knows bracket expressions; a '[' in a name is an ordinary character here.
std::string LiteralBrackets(std::string_view pattern) {
    std::string out;
    for (const char c : pattern)
        out += c == '[' ? std::string("[[]") : std::string(1, c);
    return out;
}

// The match whose name sorts first, so the answer does not depend on the directory's order.
std::optional<std::int64_t> FirstWildcardMatchSize(const std::string& folder, std::string_view leaf) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return std::nullopt;
    const std::string pattern = LiteralBrackets(leaf);
    std::optional<std::string> first;
    std::optional<std::int64_t> firstSize;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // Names not sorting before the best so far are skipped before fnmatch and stat run; the
        // comparison is by bytes, not by locale.
        if (name == "." || name == ".." || (first && name >= *first)) continue;
        // FNM_NOESCAPE makes a backslash an ordinary character too.
        if (fnmatch(pattern.c_str(), entry->d_name, FNM_NOESCAPE) != 0) continue;
        // A match that stat cannot reach (removed meanwhile, a dangling link) is passed over, and
        // a later name may win instead.
        if (const auto size = SizeOf(folder + entry->d_name)) {
            first = std::string(name);
            firstSize = size;
        }
    }
    return firstSize;
}

} // namespace

std::string ExpandFileName(std::string_view name) {
    std::error_code error;
    std::filesystem::path path(name);
    if (path.is_relative()) path = std::filesystem::current_path(error) / path;
    // lexically_normal resolves "." and ".." from the text alone, without following links:
    // "/a/b/../c" becomes "/a/c".
    std::string expanded = path.lexically_normal().string();
    // Normalising "dir/." or "dir/.." leaves a separator the name did not end with.
    const bool endedWithSeparator = !name.empty() && name.back() == '/';
    // The size check keeps the root as "/"; "/a/b/.." normalises to "/a/" and becomes "/a".
    if (!endedWithSeparator && expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
    return expanded;
}

bool FileExists(std::string_view name) {
    struct stat info {};
    return stat(std::string(name).c_str(), &info) == 0;
}

std::optional<std::int64_t> FirstMatchSize(std::string_view name) {
    const std::string expanded = ExpandFileName(name);
    // The expanded name is absolute, so a slash is there, and folder keeps it so that an entry
    // name can be appended directly.
    const std::size_t slash = expanded.rfind('/');
    const std::string folder = expanded.substr(0, slash + 1);
    const std::string_view leaf = std::string_view(expanded).substr(slash + 1);
    // A name ending in '/' names a folder, not a file, and finds nothing.
    if (leaf.empty()) return std::nullopt;
    if (HasWildcard(leaf)) return FirstWildcardMatchSize(folder, leaf);
    return SizeOf(expanded);
}

bool IsSymbolicLink(std::string_view name) {
    std::string entry(name);
    // lstat of "link/" would follow the link to its target, so trailing slashes go first.
    while (entry.size() > 1 && entry.back() == '/')
        entry.pop_back();
    struct stat info {};
    return lstat(entry.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool DirectoryExists(std::string_view name) {
    struct stat info {};
    return stat(std::string(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int CreateFolder(std::string_view path) {
    // The mode is reduced by the process's umask.
    return mkdir(std::string(path).c_str(), 0777) == 0 ? 0 : errno;
}

bool ForceDirectories(std::string_view path) {
    // Searching from index 1 skips the leading '/' of an absolute path: "/a/b/c" creates "/a",
    // "/a/b", then "/a/b/c", ignoring each mkdir error.
    if (path.empty()) return false;
    // Each parent in turn; one that exists already is no failure, the final check judges.
    for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
         slash = path.find('/', slash + 1))
        CreateFolder(path.substr(0, slash));
    CreateFolder(path);
    return DirectoryExists(path);
}

bool IsReadOnly(std::string_view path) {
    struct stat info {};
    // Only the owner's write bit is consulted, not the group's, the others' or any ACL.
    return stat(std::string(path).c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

bool ClearReadOnly(std::string_view path) {
    const std::string name(path);
    struct stat info {};
    // 07777 keeps the permission, setuid, setgid and sticky bits while dropping the file-type bits
    // that st_mode also carries.
    return stat(name.c_str(), &info) == 0 && chmod(name.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool DeleteFile(std::string_view path) {
    return unlink(std::string(path).c_str()) == 0;
}

bool RemoveFolder(std::string_view path) {
    return rmdir(std::string(path).c_str()) == 0;
}

std::vector<FolderEntry> ListFolder(std::string_view path) {
    const Descriptor folder = OpenFolder(CurrentFolder, std::string(path), FollowLink::Yes);
    if (!folder) return {};
    try {
        // The folder's descriptor is closed when folder ends, on every path out, including the
        // catch.
        return ListFolderAt(folder.Get());
    } catch (const std::runtime_error&) {
        // A folder that stops being readable midway is listed as one that cannot be read.
        return {};
    }
}

} // namespace platform

namespace platform {

std::optional<DateTime> ModifiedTime(std::string_view path) {
    struct stat info {};
    if (stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
    return LocalFromUnix(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

std::optional<std::int64_t> ModifiedInstant(std::string_view path) {
    struct stat info {};
    if (stat(std::string(path).c_str(), &info) != 0) return std::nullopt;
    // Whole seconds with no local-time conversion, so the 1601 to 9999 range that LocalFromUnix
    // applies does not limit it.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

bool SetModifiedTime(std::string_view path, const DateTime& local) {
    // UnixFromLocal lets mktime decide daylight-saving time; the milliseconds become nanoseconds,
    // and both access and modification time get the same instant.
    const timespec when{static_cast<time_t>(UnixFromLocal(local)), static_cast<long>(local.Millisecond) * 1000000};
    const timespec times[2] = {when, when};
    // Flags 0 follows a symbolic link and sets the times of its target.
    return utimensat(AT_FDCWD, std::string(path).c_str(), times, 0) == 0;
}

std::optional<std::int64_t> FreeSpace(std::string_view path) {
    struct statvfs info {};
    if (::statvfs(std::string(path).c_str(), &info) != 0) return std::nullopt;
    // f_bavail counts the blocks free to an unprivileged process, and each block is f_frsize
    // bytes.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

bool IsOutOfSpace(int error) {
    // EFBIG counts as out of space because IgnoreFileSizeLimitSignal turns a write past ulimit -f
    // into that error.
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

} // namespace platform
