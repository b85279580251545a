#include "platform/FileSystem.h"

#include <dirent.h>
#include <filesystem>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace platform {
namespace {

std::optional<std::int64_t> SizeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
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
        if (name == "." || name == ".." || (first && name >= *first)) continue;
        if (fnmatch(pattern.c_str(), entry->d_name, FNM_NOESCAPE) != 0) continue;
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
    std::string expanded = path.lexically_normal().string();
    // Normalising "dir/." or "dir/.." leaves a separator the name did not end with.
    const bool endedWithSeparator = !name.empty() && name.back() == '/';
    if (!endedWithSeparator && expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
    return expanded;
}

bool FileExists(std::string_view name) {
    struct stat info {};
    return stat(std::string(name).c_str(), &info) == 0;
}

std::optional<std::int64_t> FirstMatchSize(std::string_view name) {
    const std::string expanded = ExpandFileName(name);
    const std::size_t slash = expanded.rfind('/');
    const std::string folder = expanded.substr(0, slash + 1);
    const std::string_view leaf = std::string_view(expanded).substr(slash + 1);
    if (leaf.empty()) return std::nullopt;
    if (HasWildcard(leaf)) return FirstWildcardMatchSize(folder, leaf);
    return SizeOf(expanded);
}

} // namespace platform
