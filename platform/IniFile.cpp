/*
 * Turns a file's bytes into sections and back. DetectEncoding picks the encoding from a leading
 * mark, Decode yields UTF-8 text, and Parse splits that text into lines that fill m_sections
 * through SectionNamed. Each Section keeps its entries in a vector, with a NameIndex of their
 * positions beside it; after every push_back the index must be told through AddLast, because Find
 * consults only the index. Public calls pass names through StoredName first, so they meet the same
 * form that Parse stores. Saving runs the other way: Text renders CR LF lines, Encode adds the
 * mark, and SaveChanges merges only the entries flagged Written into a fresh load.
 */
#include "platform/IniFile.h"

#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace platform {
namespace {

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LEMark = "\xFF\xFE";
constexpr std::string_view Utf16BEMark = "\xFE\xFF";

// ---- text helpers ------------------------------------------------------------------------------

char AsciiLower(char c) {
    // Only A to Z are folded, so names that differ only in the case of non-ASCII letters stay
    // distinct.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // std::ranges::equal also compares lengths, so Key and KEYS differ. The folding must agree
    // with HashNoCase, or equal names would hash to different slots.
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// Only spaces and tabs count as blanks, and an empty or all-blank input gives an empty view. For
// example, a blank, a, a blank, b and a tab has its first kept character at 1 and its last at 3,
// which gives a b.
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A line break inside a name or value would split it into lines of their own on reading.
std::string OnOneLine(std::string_view text) {
    std::string line(text);
    // Each CR and each LF becomes one blank, so a CR LF pair turns into two blanks.
    std::ranges::replace(line, '\r', ' ');
    std::ranges::replace(line, '\n', ' ');
    return line;
}

// A name is stored as it comes back when its line is read: on one line, without blanks at either
// end. The form is made only for a name that is not in it already.
class StoredName {
public:
    explicit StoredName(std::string_view name) : m_name(name) {
        // A name already in stored form costs no copy: m_name only views the caller's text, which
        // must outlive this object. A temporary in a call's argument list lasts long enough.
        if (name.find_first_of("\r\n") == std::string_view::npos && Trim(name).size() == name.size()) return;
        // Breaks are replaced before trimming, so a name ending in a line break first ends in a
        // blank, which Trim then removes.
        m_made = Trim(OnOneLine(name));
        m_name = m_made;
    }
    // Copying is deleted because a copy's m_name would still view the original's m_made. With
    // copying deleted and no move declared, the object cannot be moved either.
    StoredName(const StoredName&) = delete;
    StoredName& operator=(const StoredName&) = delete;

    operator std::string_view() const { return m_name; }

private:
    std::string m_made;
    std::string_view m_name;
};

std::size_t HashNoCase(std::string_view name) {
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const char c : name) {
        // Each byte is lowered before mixing, so names that EqualsNoCase treats as equal start
        // their probe at the same slot.
        hash ^= static_cast<unsigned char>(AsciiLower(c));
        hash *= 1099511628211u;
    }
    // On a 32-bit size_t the upper half is dropped. Callers mask the result to the table size
    // anyway, so only the low bits matter.
    return static_cast<std::size_t>(hash);
}

// ---- UTF-16 ------------------------------------------------------------------------------------

void AppendUtf8(char32_t code, std::string& out) {
    const auto put = [&](unsigned value) { out += static_cast<char>(value); };
    // Writes one to four bytes, depending on the range. For example, 0xE9 is at least 0x80 and
    // below 0x800, so it gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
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
    // The length comes from the lead byte alone and continuation bytes are taken as they are,
    // which is why the input must already be valid UTF-8; EncodeUtf16 runs ValidUtf8 first.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // 0x7F shifted by the length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three
    // and 0x07 for four.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        code = (code << 6) | (byte(i + k) & 0x3F);
    i += length;
    return code;
}

std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
    const auto unit = [&](std::size_t i) {
        // In little-endian order the second byte of each pair is the high one.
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
        // A high surrogate joins the next unit only when a whole second unit follows and it is a
        // low surrogate. For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (isHigh(u) && i + 3 < bytes.size() && isLow(unit(i + 2))) {
            AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00), out);
            // Steps past the low unit as well; the loop header adds the other two bytes.
            i += 2;
        } else if (isHigh(u) || isLow(u)) {
            // An unpaired surrogate of either kind becomes one '?', so the output is never an
            // encoded surrogate.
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
            // Code points above 0xFFFF are split into a surrogate pair, the inverse of
            // DecodeUtf16: 0x1F600 gives 0xD83D, then 0xDE00.
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// ---- the file's bytes --------------------------------------------------------------------------

IniFile::Encoding DetectEncoding(std::string_view bytes) {
    // Only a mark at the very start counts. Anything else, an empty file included, is read in the
    // locale's narrow set.
    if (bytes.starts_with(Utf8Mark)) return IniFile::Encoding::Utf8Bom;
    if (bytes.starts_with(Utf16LEMark)) return IniFile::Encoding::Utf16LE;
    if (bytes.starts_with(Utf16BEMark)) return IniFile::Encoding::Utf16BE;
    return IniFile::Encoding::Narrow;
}

std::string Decode(std::string_view bytes, IniFile::Encoding encoding) {
    switch (encoding) {
    case IniFile::Encoding::Utf8Bom:
        // The mark is cut off before decoding so that it never reaches Parse, where it would
        // become part of the first line and spoil a leading section header.
        return ValidUtf8(bytes.substr(Utf8Mark.size()));
    case IniFile::Encoding::Utf16LE:
        return DecodeUtf16(bytes.substr(Utf16LEMark.size()), false);
    case IniFile::Encoding::Utf16BE:
        return DecodeUtf16(bytes.substr(Utf16BEMark.size()), true);
    case IniFile::Encoding::Narrow:
        break;
    }
    // Narrow breaks out of the switch to reach this line, so every enumerator returns a value.
    return NarrowToUtf8(bytes);
}

// Mirrors Decode, so a file is written back in the encoding it was read in, mark first, and keeps
// its form after Save.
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

} // namespace

// ---- the index ---------------------------------------------------------------------------------

template <class List> std::size_t IniFile::NameIndex::Find(const List& list, std::string_view name) const {
    // An index that never had a name added has no slots, so Find reports None without hashing.
    if (m_slots.empty()) return None;
    // Slot counts start at 16 and only double, so they are powers of two and masking works as a
    // modulo.
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = HashNoCase(name) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t held = m_slots[slot];
        // Positions are stored plus one so that 0 can mark a free slot. Names are never removed,
        // so a probe that reaches a free slot cannot find the name further on.
        if (held == 0) return None;
        // Names are compared in the list itself, not in the table, so the list must not be
        // reordered without rebuilding the index.
        if (EqualsNoCase(list[held - 1].Name, name)) return held - 1;
    }
}

// At most half the slots are taken, so a search soon meets a free one.
template <class List> void IniFile::NameIndex::AddLast(const List& list) {
    // Slots stay at least twice the names. Adding a 9th name to 16 slots gives 18 > 16, so the
    // table grows to 32. Every name is then placed again, because each home slot depends on the
    // mask.
    if (2 * list.size() > m_slots.size()) {
        std::size_t size = std::max<std::size_t>(16, m_slots.size());
        while (size < 2 * list.size())
            size *= 2;
        m_slots.assign(size, 0);
        for (std::size_t position = 0; position < list.size(); ++position)
            Place(position, list[position].Name);
    } else {
        // The table is large enough, so only the new last item needs a slot and the others keep
        // theirs.
        Place(list.size() - 1, list.back().Name);
    }
}

void IniFile::NameIndex::Place(std::size_t position, std::string_view name) {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = HashNoCase(name) & mask;
    // Linear probing moves to the next slot after the home slot and wraps around. AddLast's sizing
    // guarantees that a free slot exists.
    while (m_slots[slot] != 0)
        slot = (slot + 1) & mask;
    // The position is stored in 32 bits and shifted by one, so position 0 is stored as 1.
    m_slots[slot] = static_cast<std::uint32_t>(position + 1);
}

// ---- the object --------------------------------------------------------------------------------

std::optional<IniFile> IniFile::LoadExisting(const std::string& path) {
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        // A failed read is sorted out with stat, to tell nothing being at path from something
        // being there that cannot be read.
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) {
            // A missing file, or a path that runs through something that is not a folder, counts
            // as no file rather than as an error.
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
        }
        // stat succeeded, so something exists that could not be read. The message adds the reason
        // when it is not a regular file.
        throw std::runtime_error("cannot read " + path +
                                 (S_ISREG(info.st_mode) ? "" : ": not a regular file"));
    }
    return FromBytes(*bytes);
}

IniFile IniFile::FromBytes(std::string_view bytes) {
    const Encoding encoding = DetectEncoding(bytes);
    // FileEncoding is set afterwards because Parse always returns an object with the default,
    // Narrow.
    IniFile file = Parse(Decode(bytes, encoding));
    file.FileEncoding = encoding;
    return file;
}

std::string IniFile::ToBytes() const {
    return Encode(Text(), FileEncoding);
}

IniFile IniFile::Load(const std::string& path) {
    std::optional<IniFile> file = LoadExisting(path);
    // Only the missing-file case becomes an empty object; exceptions from LoadExisting pass
    // through.
    return file ? std::move(*file) : IniFile();
}

IniFile IniFile::Parse(std::string_view text) {
    IniFile file;
    Section* current = nullptr;
    while (!text.empty()) {
        // npos from find_first_of is clamped to the size, so a last line without an end is taken
        // whole.
        const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
        const std::string_view line = Trim(text.substr(0, end));
        // CR LF is consumed as one end, and a lone CR or LF as one. For the text a, CR, LF, b, end
        // is 1 and three characters go, leaving b; an unended last line consumes the rest.
        text.remove_prefix(text.substr(end).starts_with("\r\n") ? end + 2 : std::min(end + 1, text.size()));

        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // A header without ']' is ignored, and the keys after it still go to the previous
            // section.
            if (close == std::string_view::npos) continue;
            // Names come from trimmed single lines, so they are already in stored form without
            // StoredName. The text [] gives a section with an empty name. A repeated header
            // returns the existing section, so its keys merge into that section.
            current = &file.SectionNamed(Trim(line.substr(1, close - 1)));
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines before the first header are dropped, as are comments and lines without '='. A
        // comment is recognised only at the start of the trimmed line.
        if (current == nullptr || line.starts_with(';') || line.starts_with('#') ||
            equals == std::string_view::npos)
            continue;
        const std::string_view key = Trim(line.substr(0, equals));
        // Empty keys are skipped, and a repeated key keeps its first value, which is why Put,
        // which overwrites, is not used here.
        if (key.empty() || current->Keys.Find(current->Entries, key) != NameIndex::None) continue;
        current->Entries.push_back(Entry{std::string(key), std::string(Trim(line.substr(equals + 1)))});
        // The index must learn of the entry before the next Find, which consults only the index.
        current->Keys.AddLast(current->Entries);
    }
    return file;
}

void IniFile::Save(const std::string& path, LinkAtName links) const {
    // Writes every entry, flagged or not, and leaves the Written flags as they are.
    WriteFileAtomically(path, ToBytes(), links);
}

std::string IniFile::SaveChanges(const std::string& path, LinkAtName links,
                                 std::chrono::milliseconds lockWait) {
    CheckReplaceable(path, links); // before a lock file is made for a save that cannot happen
    // The lock is named after the file that will be replaced, which depends on links. It is held
    // for as long as lock lives, to the end of this function.
    const FileLock lock(ReplacedName(path, links) + ".lock", lockWait);
    // The file is read only once the lock is held, so another SaveChanges holding the lock cannot
    // write between this read and the replacement.
    std::optional<IniFile> current = LoadExisting(path);
    if (!current) {
        Save(path, links);
        // The file now holds the whole object, so nothing is left to merge next time.
        ForgetWrites();
        return lock.Problem();
    }
    for (const Section& section : m_sections) {
        // target is looked up only when a written key appears, so a section with no written keys
        // is not added to the file. It is reset for each section because SectionNamed may move
        // earlier sections.
        Section* target = nullptr;
        for (const Entry& entry : section.Entries) {
            if (!entry.Written) continue;
            if (target == nullptr) target = &current->SectionNamed(section.Name);
            // Put on current leaves Written unset, so the merged object starts with an empty
            // record of changes.
            current->Put(*target, entry.Name, entry.Value);
        }
    }
    // Save runs before the move, so when it throws, this object and its flags are left untouched.
    // After the move, FileEncoding is that of the file on disk.
    current->Save(path, links);
    *this = std::move(*current);
    return lock.Problem();
}

std::optional<std::string> IniFile::Read(std::string_view section, std::string_view key) const {
    // Both names go through StoredName, so a name with outer blanks or line breaks finds what
    // Write stored under it.
    const Section* found = Find(StoredName(section));
    if (found == nullptr) return std::nullopt;
    const std::size_t at = found->Keys.Find(found->Entries, StoredName(key));
    if (at == NameIndex::None) return std::nullopt;
    return found->Entries[at].Value;
}

void IniFile::Write(std::string_view section, std::string_view key, std::string_view value) {
    // Put returns the entry whether it is new or existing, so the flag marks it for SaveChanges in
    // either case.
    Put(SectionNamed(StoredName(section)), StoredName(key), OnOneLine(value)).Written = true;
}

std::vector<std::string> IniFile::Sections() const {
    std::vector<std::string> names;
    names.reserve(m_sections.size());
    for (const Section& section : m_sections)
        names.push_back(section.Name);
    return names;
}

std::vector<std::pair<std::string, std::string>> IniFile::Entries(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> entries;
    if (const Section* found = Find(StoredName(section))) {
        entries.reserve(found->Entries.size());
        for (const Entry& entry : found->Entries)
            entries.emplace_back(entry.Name, entry.Value);
    }
    return entries;
}

std::string IniFile::Text() const {
    std::size_t size = 0;
    for (const Section& section : m_sections) {
        // This is an upper bound on the length: 6 per section for the brackets, its CR LF and a
        // separating CR LF, and 3 per entry for '=' and CR LF. A section a holding k=v estimates
        // 12 for an actual 10.
        size += section.Name.size() + 6;
        for (const Entry& entry : section.Entries)
            size += entry.Name.size() + entry.Value.size() + 3;
    }
    std::string text;
    text.reserve(size);
    for (const Section& section : m_sections) {
        // The blank line goes only between sections, never before the first one.
        if (!text.empty()) text += "\r\n";
        text.append("[").append(section.Name).append("]\r\n");
        for (const Entry& entry : section.Entries)
            text.append(entry.Name).append("=").append(entry.Value).append("\r\n");
    }
    return text;
}

IniFile::Section& IniFile::SectionNamed(std::string_view name) {
    const std::size_t found = m_sectionIndex.Find(m_sections, name);
    if (found != NameIndex::None) return m_sections[found];
    // push_back may move every section and invalidate references that callers hold. The index
    // keeps positions, so it stays valid.
    m_sections.push_back(Section{std::string(name), {}, {}});
    m_sectionIndex.AddLast(m_sections);
    return m_sections.back();
}

// An existing key keeps its place and its first spelling.
IniFile::Entry& IniFile::Put(Section& section, std::string_view key, std::string value) {
    const std::size_t found = section.Keys.Find(section.Entries, key);
    if (found != NameIndex::None) {
        Entry& entry = section.Entries[found];
        entry.Value = std::move(value);
        return entry;
    }
    // Written is left to the caller: Write sets it, while the merge in SaveChanges does not.
    section.Entries.push_back(Entry{std::string(key), std::move(value)});
    section.Keys.AddLast(section.Entries);
    return section.Entries.back();
}

const IniFile::Section* IniFile::Find(std::string_view section) const {
    const std::size_t found = m_sectionIndex.Find(m_sections, section);
    return found != NameIndex::None ? &m_sections[found] : nullptr;
}

void IniFile::ForgetWrites() {
    for (Section& section : m_sections)
        for (Entry& entry : section.Entries)
            entry.Written = false;
}

} // namespace platform
