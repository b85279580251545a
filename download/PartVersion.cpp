#include "download/PartVersion.h"

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"

#include <charconv>
#include <stdexcept>
#include <string_view>

namespace {

constexpr std::string_view Heading = "hentraEn-part 1\n";
constexpr std::size_t RecordLimit = 16 * 1024;

std::string RecordPath(const std::string& partPath) {
    return partPath + ".version";
}

// The value of the line "KEY<TAB>VALUE\n" at the front of text, which it then leaves behind.
std::optional<std::string_view> Field(std::string_view& text, std::string_view key) {
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != '\t') return std::nullopt;
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = text.substr(key.size() + 1, end - key.size() - 1);
    text.remove_prefix(end + 1);
    return value;
}

std::optional<std::int64_t> Number(std::optional<std::string_view> text) {
    std::int64_t number = 0;
    if (!text || text->empty()) return std::nullopt;
    const auto [rest, error] = std::from_chars(text->data(), text->data() + text->size(), number);
    if (error != std::errc() || rest != text->data() + text->size()) return std::nullopt;
    return number;
}

// The same file, date and length; when they were served does not make another version.
bool SameVersion(const PartVersion& a, const PartVersion& b) {
    return a.Url == b.Url && a.Modified == b.Modified && a.Size == b.Size;
}

// HTTP's rule for a strong date validator: a file changed within the second its answer was sent
// in may have changed again under the same date, so only a date a second older than that answer
// vouches for the bytes.
bool ValidatesARange(const PartVersion& recorded) {
    return recorded.Served && recorded.Modified <= *recorded.Served - 1;
}

} // namespace

// A part that is empty, or as long as the whole file or longer, holds nothing to go on from: a
// larger one is not a beginning of this file at all, and a whole one is fetched again rather than
// asked for an empty rest (which servers answer 416).
ResumePoint WhereToResume(std::optional<std::int64_t> kept, const std::optional<PartVersion>& recorded,
                          const std::optional<PartVersion>& current, bool listed) {
    if (!kept || *kept <= 0 || !current) return {};
    if (current->Size >= 0 && *kept >= current->Size) return {};
    if (listed) {
        if (recorded && !SameVersion(*recorded, *current)) return {};
    } else if (!recorded || !SameVersion(*recorded, *current) || !ValidatesARange(*recorded)) {
        return {};
    }
    return {*kept, current->Modified};
}

std::optional<PartVersion> ReadPartVersion(const std::string& partPath) {
    const std::optional<std::string> text = platform::ReadOwnFile(RecordPath(partPath), RecordLimit);
    if (!text || !text->starts_with(Heading)) return std::nullopt;
    std::string_view rest = std::string_view(*text).substr(Heading.size());
    const std::optional<std::string_view> url = Field(rest, "url");
    const std::optional<std::int64_t> modified = Number(Field(rest, "modified"));
    const std::optional<std::int64_t> size = Number(Field(rest, "size"));
    if (!url || url->empty() || !modified || !size || *size < -1) return std::nullopt;
    // A record written before the served date was kept ends here; it validates no range.
    std::optional<std::int64_t> served;
    if (!rest.empty()) {
        served = Number(Field(rest, "served"));
        if (!served || !rest.empty()) return std::nullopt;
    }
    return PartVersion{std::string(*url), *modified, *size, served};
}

void RecordPartVersion(const std::string& partPath, const PartVersion& version) {
    if (version.Url.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("cannot record the version of " + partPath + ": a line break in its URL");
    const std::string text = std::string(Heading) + "url\t" + version.Url + "\nmodified\t" +
                             std::to_string(version.Modified) + "\nsize\t" + std::to_string(version.Size) +
                             "\n" +
                             (version.Served ? "served\t" + std::to_string(*version.Served) + "\n" : "");
    platform::WriteFileAtomically(RecordPath(partPath), text);
}

void ForgetPartVersion(const std::string& partPath) {
    platform::DeleteFile(RecordPath(partPath));
}
