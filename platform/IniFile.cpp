#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace platform {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";

// ---- text helpers ------------------------------------------------------------------------------

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A line break inside a name or value would split it into lines of their own on reading.
std::string OnOneLine(std::string_view text) {
    std::string line(text);
    std::ranges::replace(line, '\r', ' ');
    std::ranges::replace(line, '\n', ' ');
    return line;
}

// ---- UTF-16 ------------------------------------------------------------------------------------

void AppendUtf8(char32_t code, std::string& out) {
    const auto put = [&](unsigned value) { out += static_cast<char>(value); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

// The code point at text[i] of valid UTF-8; i moves past it.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t at) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at]));
    };
    const char32_t lead = byte(i);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(i + k) & 0x3F);
    i += length;
    return code;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    const auto unit = [&](std::size_t i) {
        const auto high = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
        const auto low = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
        return static_cast<char32_t>(high << 8 | low);
    };
    const auto isHigh = [](char32_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    const auto isLow = [](char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    std::string out;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (isHigh(u) && i + 3 < bytes.size() && isLow(unit(i + 2))) {
            AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00), out);
            i += 2;
        } else if (isHigh(u) || isLow(u)) {
            out += '?';
        } else {
            AppendUtf8(u, out);
        }
    }
    if (i < bytes.size()) out += '?'; // an odd byte at the end
    return out;
}

std::string EncodeUtf16(std::string_view utf8, bool bigEndian) {
    const std::string valid = ValidUtf8(utf8);
    std::string out;
    const auto put = [&](char32_t u) {
        const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    };
    for (std::size_t i = 0; i < valid.size();) {
        const char32_t code = NextCodePoint(valid, i);
        if (code < 0x10000) {
            put(code);
        } else {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// ---- the file's bytes --------------------------------------------------------------------------

IniFile::Encoding DetectEncoding(std::string_view bytes) {
    if (bytes.starts_with(Utf8Mark)) return IniFile::Encoding::Utf8Bom;
    if (bytes.starts_with(Utf16LEMark)) return IniFile::Encoding::Utf16LE;
    if (bytes.starts_with(Utf16BEMark)) return IniFile::Encoding::Utf16BE;
    return IniFile::Encoding::Narrow;
}

std::string Decode(std::string_view bytes, IniFile::Encoding encoding) {
    switch (encoding) {
    case IniFile::Encoding::Utf8Bom:
        return ValidUtf8(bytes.substr(Utf8Mark.size()));
    case IniFile::Encoding::Utf16LE:
        return DecodeUtf16(bytes.substr(Utf16LEMark.size()), false);
    case IniFile::Encoding::Utf16BE:
        return DecodeUtf16(bytes.substr(Utf16BEMark.size()), true);
    case IniFile::Encoding::Narrow:
        break;
    }
    return NarrowToUtf8(bytes);
}

std::string Encode(std::string_view text, IniFile::Encoding encoding) {
    switch (encoding) {
    case IniFile::Encoding::Utf8Bom:
        return std::string(Utf8Mark) + ValidUtf8(text);
    case IniFile::Encoding::Utf16LE:
        return std::string(Utf16LEMark) + EncodeUtf16(text, false);
    case IniFile::Encoding::Utf16BE:
        return std::string(Utf16BEMark) + EncodeUtf16(text, true);
    case IniFile::Encoding::Narrow:
        break;
    }
    return Utf8ToNarrow(text);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

} // namespace

IniFile IniFile::Load(const std::string& path) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        if (Exists(path)) throw std::runtime_error("cannot read " + path);
        return IniFile();
    }
    const Encoding encoding = DetectEncoding(*bytes);
    IniFile file = Parse(Decode(*bytes, encoding));
    file.FileEncoding = encoding;
    return file;
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile file;
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = Trim(line);

        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) continue;
            const std::string_view name = Trim(line.substr(1, close - 1));
            current = file.Find(name);
            if (current == nullptr) current = &file.m_sections.emplace_back(Section{std::string(name), {}});
            continue;
        }
        const std::size_t equals = line.find('=');
        if (current == nullptr || line.starts_with(';') || line.starts_with('#') ||
            equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const bool known =
            std::ranges::any_of(current->Entries, [&](const auto& e) { return EqualsNoCase(e.first, key); });
        if (!key.empty() && !known) current->Entries.emplace_back(key, Trim(line.substr(equals + 1)));
    }
    return file;
}

void IniFile::Save(const std::string& path, LinkAtName links) const {
    WriteFileAtomically(path, Encode(Text(), FileEncoding), links);
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    const Section* found = Find(section);
    if (found == nullptr) return std::nullopt;
    for (const auto& [name, value] : found->Entries)
        if (EqualsNoCase(name, key)) return value;
    return std::nullopt;
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    Section* found = Find(section);
    if (found == nullptr) found = &m_sections.emplace_back(Section{OnOneLine(section), {}});
    for (auto& [name, old] : found->Entries) {
        if (EqualsNoCase(name, key)) {
            old = OnOneLine(value);
            return;
        }
    }
    found->Entries.emplace_back(OnOneLine(key), OnOneLine(value));
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    for (const Section& section : m_sections)
        names.push_back(section.Name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
    const Section* found = Find(section);
    return found != nullptr ? found->Entries : std::vector<std::pair<std::string, std::string>>{};
}

std::string IniFile::Text() const {
    std::string text;
    for (const Section& section : m_sections) {
        if (!text.empty()) text += "\r\n";
        text += "[" + section.Name + "]\r\n";
        for (const auto& [key, value] : section.Entries)
            text += key + "=" + value + "\r\n";
    }
    return text;
}

IniFile::Section* IniFile::Find(std::string_view section) {
    return const_cast<Section*>(std::as_const(*this).Find(section));
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
    const auto found =
        std::ranges::find_if(m_sections, [&](const Section& s) { return EqualsNoCase(s.Name, section); });
    return found != m_sections.end() ? &*found : nullptr;
}

} // namespace platform
