// The settings file through bytes → object → bytes → object, in each of the narrow sets a user's
// locale may have, and one Write through a save and a reload.
//
// Input: one byte for the narrow set ('0' UTF-8, '1' ISO-8859-1, '2' CP1252, any byte modulo 3),
// then the file's bytes. When those hold a 0x1E byte, what follows the last one is a write
// instead: section, key and value apart by 0x1F bytes.
//
// The format has no escapes, so a write comes back from the file only when the file can hold
// it. It cannot hold: an empty key, a key with '=' in it or starting with ';', '#' or '['
// (a comment, a section), a section name with ']' in it, a value with blanks or tabs at either
// end (a name loses them already when written, like its line breaks), and, in a narrow set, a
// character the set has no byte for. Such a write is only checked not to disturb the other entries.
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "tests/fuzz/FuzzCheck.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using platform::IniFile;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;
using Snapshot = std::vector<std::pair<std::string, Entries>>;

constexpr std::array<const char*, 3> Codesets{"UTF-8", "ISO-8859-1", "CP1252"};

Snapshot Take(const IniFile& file) {
    Snapshot snapshot;
    for (const std::string& section : file.Sections())
        snapshot.emplace_back(section, file.Entries(section));
    return snapshot;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool HasEdgeBlank(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// What a line of the file can carry: each line break a blank.
std::string OneLine(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, '\r', ' ');
    std::ranges::replace(out, '\n', ' ');
    return out;
}

// A name as the header says it is kept: on one line, without blanks or tabs at either end.
std::string StoredName(std::string_view name) {
    const std::string line = OneLine(name);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// What Parse may give: names and values a line holds, which write back as the same line.
void CheckParsed(const IniFile& file) {
    const Snapshot snapshot = Take(file);
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const auto& [section, entries] = snapshot[i];
        FUZZ_CHECK(section.find_first_of("]\r\n") == std::string::npos);
        FUZZ_CHECK(!HasEdgeBlank(section));
        for (std::size_t j = 0; j < i; ++j)
            FUZZ_CHECK(!SameNoCase(snapshot[j].first, section));
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto& [key, value] = entries[k];
            FUZZ_CHECK(!key.empty());
            FUZZ_CHECK(key.find_first_of("=\r\n") == std::string::npos);
            FUZZ_CHECK(key.front() != ';' && key.front() != '#' && key.front() != '[');
            FUZZ_CHECK(!HasEdgeBlank(key));
            FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
            FUZZ_CHECK(!HasEdgeBlank(value));
            for (std::size_t j = 0; j < k; ++j)
                FUZZ_CHECK(!SameNoCase(entries[j].first, key));
            // The index finds every entry, whatever the ASCII case it is asked in.
            FUZZ_CHECK_EQ(file.Read(section, key), std::optional<std::string>(value));
            FUZZ_CHECK_EQ(file.Read(Upper(section), Upper(key)), std::optional<std::string>(value));
        }
    }
}

bool Holds(const IniFile& file, std::string_view text) {
    if (!fuzz::IsValidUtf8(text)) return false;
    return file.FileEncoding != IniFile::Encoding::Narrow || platform::ThroughNarrow(text) == text;
}

void CheckWrite(const IniFile& loaded, std::string_view section, std::string_view key, std::string_view value) {
    IniFile file = loaded;
    file.Write(section, key, value);
    const std::string storedSection = StoredName(section), storedKey = StoredName(key), line = OneLine(value);
    FUZZ_CHECK_EQ(file.Read(section, key), std::optional<std::string>(line));
    FUZZ_CHECK_EQ(file.Read(storedSection, storedKey), std::optional<std::string>(line));

    const IniFile reloaded = IniFile::FromBytes(file.ToBytes());
    FUZZ_CHECK(reloaded.FileEncoding == file.FileEncoding);
    const bool holdable = !storedKey.empty() && storedKey.find('=') == std::string::npos &&
                          storedKey.front() != ';' && storedKey.front() != '#' && storedKey.front() != '[' &&
                          storedSection.find(']') == std::string::npos && !HasEdgeBlank(line) &&
                          Holds(file, storedSection) && Holds(file, storedKey) && Holds(file, line);
    if (holdable) {
        FUZZ_CHECK_EQ(reloaded.Read(section, key), std::optional<std::string>(line));
        FUZZ_CHECK_EQ(Take(reloaded), Take(file));
    }
    // Whatever the write, every other entry comes back as it was.
    for (const auto& [name, entries] : Take(loaded))
        for (const auto& [entryKey, entryValue] : entries)
            if (!SameNoCase(name, storedSection) || !SameNoCase(entryKey, storedKey))
                FUZZ_CHECK_EQ(reloaded.Read(name, entryKey), std::optional<std::string>(entryValue));
}

std::vector<std::string_view> Split(std::string_view text, char separator, std::size_t parts) {
    std::vector<std::string_view> pieces;
    while (pieces.size() + 1 < parts) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) break;
        pieces.push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    pieces.push_back(text);
    pieces.resize(parts);
    return pieces;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::SetInput(input);
    if (input.empty()) return 0;
    platform::OverrideNarrowCodeset(Codesets[static_cast<unsigned char>(input[0]) % Codesets.size()]);
    std::string_view bytes = input.substr(1);
    std::optional<std::vector<std::string_view>> write;
    if (const std::size_t mark = bytes.rfind('\x1E'); mark != std::string_view::npos) {
        write = Split(bytes.substr(mark + 1), '\x1F', 3);
        bytes = bytes.substr(0, mark);
    }

    const IniFile first = IniFile::FromBytes(bytes);
    CheckParsed(first);
    const std::string saved = first.ToBytes();
    const IniFile second = IniFile::FromBytes(saved);
    FUZZ_CHECK(second.FileEncoding == first.FileEncoding);
    FUZZ_CHECK_EQ(Take(second), Take(first));
    FUZZ_CHECK_EQ(second.ToBytes(), saved);

    if (write) CheckWrite(first, (*write)[0], (*write)[1], (*write)[2]);
    return 0;
}
