/*
 * Writes and reads the catalogue text. WriteCatalogue emits the header, the folder line and one
 * tab-separated line per file in map order, with each hash in hex. ParseCatalogue splits the text
 * into lines and checks the header and folder line. It then decodes each file line with Fields,
 * PlainDecimal and Hex and requires strictly increasing names; that comparison is the same one
 * std::map sorts by.
 */
#include "platform/ServerCatalogue.h"

#include "platform/MirrorRules.h"

#include <charconv>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view Header = "hentraEn-catalogue 2";
constexpr std::string_view FolderPrefix = "folder ";

// Accepts exactly 128 lower-case hex digits; upper case is refused. Even positions give the high
// nibble, so "a5" yields 0xa5 in bytes[0].
std::optional<std::array<unsigned char, 64>> Hex(std::string_view text) {
    if (text.size() != 128) return std::nullopt;
    std::array<unsigned char, 64> bytes{};
    for (std::size_t i = 0; i < 128; ++i) {
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        bytes[i / 2] = static_cast<unsigned char>(bytes[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
    }
    return bytes;
}

// Splits at every tab and keeps empty fields: "a\t\tb" gives three fields, and a trailing tab
// gives an empty last one.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

} // namespace

// from_chars would also take a sign: "-0" is zero, and would be written back as "0".
std::optional<std::int64_t> PlainDecimal(std::string_view text) {
    // Nineteen digits may still exceed int64; from_chars then reports out of range and nullopt
    // follows. "0" passes, "01" does not.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    if (text[0] < '0' || text[0] > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

// Segments that name folders, each followed by '/'.
bool ServerFolderPath(std::string_view folder) {
    // The path ends in '/', so find below never returns npos. "ftp/64/" checks "ftp" and "64";
    // "ftp//" fails on its empty segment.
    if (folder.empty() || folder.back() != '/' || folder.front() == '/') return false;
    std::size_t start = 0;
    while (start < folder.size()) {
        const std::size_t end = folder.find('/', start);
        if (!CatalogueName(folder.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

bool CatalogueName(std::string_view name) {
    // Refuses every byte that would end a field, a line or a path segment.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name)
        if (c == '/' || c == '\t' || c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string WriteCatalogue(const ServerCatalogue& catalogue) {
    // to_string gives plain decimal without leading zeros for the non-negative values PlainDecimal
    // reads back.
    static const char* const Digits = "0123456789abcdef";
    std::string text = std::string(Header) + "\n" + std::string(FolderPrefix) + catalogue.Folder + "\n";
    for (const auto& [name, entry] : catalogue.Files) {
        text += name + "\t" + std::to_string(entry.Size) + "\t" + std::to_string(entry.Modified) + "\t" +
                std::to_string(entry.Signed) + "\t";
        for (const unsigned char byte : entry.Hash) {
            text += Digits[byte >> 4];
            text += Digits[byte & 0x0F];
        }
        text += "\n";
    }
    return text;
}

std::optional<ServerCatalogue> ParseCatalogue(std::string_view text, std::string& problem) {
    const auto refuse = [&](std::string reason) -> std::optional<ServerCatalogue> {
        problem = std::move(reason);
        return std::nullopt;
    };
    // A final LF keeps the split below from leaving an empty last line, and a non-empty text
    // guarantees that lines[0] exists.
    if (text.empty() || text.back() != '\n') return refuse("the last line has no end");
    std::vector<std::string_view> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines[0] != Header) return refuse("not a catalogue of this version");
    if (lines.size() < 2 || !lines[1].starts_with(FolderPrefix)) return refuse("no folder line");
    ServerCatalogue catalogue;
    catalogue.Folder = std::string(lines[1].substr(FolderPrefix.size()));
    if (!ServerFolderPath(catalogue.Folder)) return refuse("the folder is not a folder path");
    // Holds the previous line's name; it is compared only from the second file line on.
    std::string previous;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const std::vector<std::string_view> fields = Fields(lines[i]);
        if (fields.size() != 5) return refuse(where + "not five fields");
        const std::string name(fields[0]);
        if (!ProgramName(name)) return refuse(where + "not a program's name");
        const auto size = PlainDecimal(fields[1]);
        const auto modified = PlainDecimal(fields[2]);
        const auto signedAt = PlainDecimal(fields[3]);
        const auto hash = Hex(fields[4]);
        if (!size || !modified || !signedAt || !hash)
            return refuse(where + "a size, time or hash that cannot be read");
        // Sorted and unique: one folder has one catalogue text, and no name is listed twice.
        if (i > 2 && !(previous < name)) return refuse(where + "names out of order or listed twice");
        previous = name;
        // Names are unique by the check above, so emplace never meets an existing key.
        catalogue.Files.emplace(
            name, CatalogueEntry{.Size = *size, .Modified = *modified, .Signed = *signedAt, .Hash = *hash});
    }
    return catalogue;
}

} // namespace platform
