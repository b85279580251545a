#pragma once
// An INI file held in memory: sections of key=value lines. Section and key names compare without
// regard to (ASCII) case and keep their first spelling and their order. A name is kept in the form
// a line of the file can hold (each line break a blank, no blanks or tabs at either end) and is
// looked up in that same form. Values are text. Names are found through an index, so loading and
// looking up take time in proportion to the file, whatever its size.
//
// The text in memory is UTF-8. A file without a byte-order mark is in the locale's narrow
// character set (TextCodec); a file with one (UTF-8, UTF-16 LE/BE) keeps that encoding when saved.
// Reading tolerates blank lines, ';' and '#' comments, blanks around '=', and CR LF, LF or a lone
// CR as line ends; a key that appears twice in a section keeps its first value. Saving writes
// CR LF, one blank line between sections.
//
// One file may be shared by several programs, each with an object of its own. An object records
// which keys were written to it since it was loaded; SaveChanges puts only those into the file as
// it is on disk at that moment, so the programs never drop each other's changes.
#include "platform/AtomicFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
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

    // The whole file at path; a file that does not exist gives an empty object. Throws
    // std::runtime_error when something exists at path that cannot be read or is not a regular
    // file (a FIFO or device is never waited on).
    static IniFile Load(const std::string& path);
    // Text already in memory (UTF-8, no mark).
    static IniFile Parse(std::string_view text);
    // The bytes of a file as Load reads them: the encoding taken from a byte-order mark (it
    // becomes FileEncoding), the text decoded and parsed.
    static IniFile FromBytes(std::string_view bytes);

    // The bytes Save writes: Text() in FileEncoding, with its byte-order mark.
    std::string ToBytes() const;

    // Writes the whole object to path atomically (AtomicFile), in its encoding; links says what a
    // symbolic link at path means. Throws std::runtime_error with a readable reason.
    void Save(const std::string& path, LinkAtName links = LinkAtName::Replace) const;

    // Saves this object's changes into the shared file at path: under an exclusive FileLock on
    // "<file>.lock" beside the file that is replaced, reads the file as it is now, writes into it
    // the keys written here since loading (a key written here wins over the file's value; every
    // other key is the file's), and replaces it atomically like Save. A file that is missing now
    // receives the whole object. Afterwards the object equals what was saved, others' changes
    // included, and records its changes anew.
    // When the lock cannot be had (no lock file can be made beside the file, or another holder
    // keeps it longer than lockWait) the save goes ahead without it and the result says why;
    // otherwise the result is empty. Throws std::runtime_error when the file cannot be read or
    // written; the object and its record of changes are then left as they were.
    std::string SaveChanges(const std::string& path, LinkAtName links = LinkAtName::Replace,
                            std::chrono::milliseconds lockWait = std::chrono::seconds(5));

    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    // Adds the section and key when missing; an existing key keeps its place. A line break in the
    // value becomes a blank, as in a name.
    void Write(std::string_view section, std::string_view key, std::string_view value);

    std::vector<std::string> Sections() const;
    // Keys and values of a section in file order; empty when the section is missing.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    // The file's text (UTF-8) as Save would write it, before encoding.
    std::string Text() const;

    Encoding FileEncoding = Encoding::Narrow;

private:
    // Finds names in a list (items with a Name) without regard to ASCII case: an open-addressing
    // table of positions, so each name is kept once, in the list itself.
    class NameIndex {
    public:
        static constexpr std::size_t None = static_cast<std::size_t>(-1);
        // The position in list of the name, or None.
        template <class List> std::size_t Find(const List& list, std::string_view name) const;
        // Indexes list.back(), a name not yet in it.
        template <class List> void AddLast(const List& list);

    private:
        void Place(std::size_t position, std::string_view name);
        std::vector<std::uint32_t> m_slots; // position + 1; 0 is free
    };

    struct Entry {
        std::string Name; // the key
        std::string Value;
        bool Written = false; // written since the object was loaded or last saved its changes
    };
    struct Section {
        std::string Name;
        std::vector<Entry> Entries;
        NameIndex Keys;
    };

    // nullopt when nothing is at path.
    static std::optional<IniFile> LoadExisting(const std::string& path);
    // Names below are in stored form. The section, added when missing; a reference that the next
    // added section may invalidate.
    Section& SectionNamed(std::string_view name);
    Entry& Put(Section& section, std::string_view key, std::string value);
    const Section* Find(std::string_view section) const;
    void ForgetWrites();

    std::vector<Section> m_sections;
    NameIndex m_sectionIndex;
};

} // namespace platform
