#pragma once
// An INI file held in memory: sections of key=value lines. Section and key names compare without
// regard to (ASCII) case and keep their first spelling and their order. Values are text.
//
// The text in memory is UTF-8. A file without a byte-order mark is in the locale's narrow
// character set (TextCodec); a file with one (UTF-8, UTF-16 LE/BE) keeps that encoding when saved.
// Reading tolerates blank lines, ';' and '#' comments, blanks around '=' and CR LF or LF endings;
// saving writes CR LF, one blank line between sections.
#include "platform/AtomicFile.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
public:
    enum class Encoding { Narrow, Utf8Bom, Utf16LE, Utf16BE };

    IniFile() = default;

    // The whole file at path; a file that does not exist gives an empty object.
    // Throws std::runtime_error when an existing file cannot be read.
    static IniFile Load(const std::string& path);
    // Text already in memory (UTF-8, no mark).
    static IniFile Parse(std::string_view text);

    // Writes the whole object to path atomically (AtomicFile), in its encoding; links says what a
    // symbolic link at path means. Throws std::runtime_error with a readable reason.
    void Save(const std::string& path, LinkAtName links = LinkAtName::Replace) const;

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    // Adds the section and key when missing; an existing key keeps its place.
    void Write(std::string_view section, std::string_view key, std::string_view value);

    std::vector<std::string> Sections() const;
    // Keys and values of a section in file order; empty when the section is missing.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    // The file's text (UTF-8) as Save would write it, before encoding.
    std::string Text() const;

    Encoding FileEncoding = Encoding::Narrow;

private:
    struct Section {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Entries;
    };
    Section* Find(std::string_view section);
    const Section* Find(std::string_view section) const;

    std::vector<Section> m_sections;
};

} // namespace platform
