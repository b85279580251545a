// The settings file's platform pieces: the INI object, the narrow-set codec it reads and writes
// through, and the crash-safe whole-file write it saves with.
#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

#include "tests/fixtures/SpecialFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The narrow set for the rest of a test.
class CodesetOverride {
public:
    // Sets a process-wide override that the codec uses in place of the locale's set. The
    // destructor clears it back to nullopt rather than restoring an earlier override, so nesting
    // two instances would end the outer one early.
    explicit CodesetOverride(std::string codeset) { platform::OverrideNarrowCodeset(std::move(codeset)); }
    ~CodesetOverride() { platform::OverrideNarrowCodeset(std::nullopt); }
    // Copying is deleted so that the override is cleared exactly once, by the one owner.
    CodesetOverride(const CodesetOverride&) = delete;
    CodesetOverride& operator=(const CodesetOverride&) = delete;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class IniFolder : public ::testing::Test {
protected:
    // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's own
    // buffer. ASSERT here stops the test before any body runs if no folder could be made.
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "hentra-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
    }
    // remove_all takes the whole tree, including FIFOs, sockets, links and any temporary files a
    // stopped writer left behind.
    void TearDown() override { fs::remove_all(m_root); }

    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    // Reads every byte as it is, so tests can compare exact encodings, marks and CR LF line ends.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // bytes are on disk before the next line runs. An existing file is truncated.
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Lists only the direct children of the folder, by name, sorted so that comparisons do not
    // depend on directory order.
    std::vector<std::string> FolderNames(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root / relative))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fs::path m_root;
};

// Starts with the two-byte order mark, then emits each code unit as two bytes, high byte first for
// big endian. For example, u"k" gives "\xFF\xFE" "k\0" little-endian and "\xFE\xFF" "\0k"
// big-endian. A character outside the BMP is already two units in the u16string, so it passes
// through as a surrogate pair. Callers use substr(2) to drop the mark when appending a further
// piece.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// ---- TextCodec ---------------------------------------------------------------------------------

TEST(TextCodec, ConvertsAndReplacesWhatTheSetCannotHold) {
    // ToNarrow true means UTF-8 in and narrow bytes out. A character the set cannot hold becomes
    // one '?', even the four-byte one. Bytes that are not valid UTF-8 become one '?' per byte: an
    // overlong pair gives two, an encoded surrogate three, a value above the range four. An
    // unknown set name behaves as ASCII, and both spellings of UTF-8 are accepted.
    const struct {
        const char* Codeset;
        bool ToNarrow;
        std::string Input, Output;
    } cases[] = {
        {"ISO-8859-1", true, "æøå", "\xE6\xF8\xE5"},
        {"ISO-8859-1", false, "\xE6\xF8\xE5", "æøå"},
        {"ISO-8859-1", true, "a€b", "a?b"},
        {"ISO-8859-1", true, "\xF0\x9D\x84\x9E", "?"}, // one character, one '?'
        {"ISO-8859-1", true,
         "a\xFF"
         "b\xC3",
         "a?b?"}, // invalid and cut-short UTF-8
        {"ANSI_X3.4-1968", true, "Ωx", "?x"},
        {"ANSI_X3.4-1968", false, "\xE6x", "?x"},
        {"NO-SUCH-SET", true, "aæ", "a?"}, // falls back to ASCII
        {"NO-SUCH-SET", false, "a\xE6", "a?"},
        {"UTF-8", true, "æ€", "æ€"},
        {"utf8", false, "æ€", "æ€"},
        {"UTF-8", true, "\xC0\xAF", "??"},            // overlong '/'
        {"UTF-8", false, "\xED\xA0\x80", "???"},      // a surrogate
        {"UTF-8", false, "\xF4\x90\x80\x80", "????"}, // above U+10FFFF
        {"UTF-8", false, "x\xE2\x82", "x??"},         // cut short at the end
    };
    // Each row gets its own override, destroyed at the end of the iteration, so no row sees the
    // previous row's set.
    for (const auto& c : cases) {
        const CodesetOverride codeset(c.Codeset);
        const std::string out =
            c.ToNarrow ? platform::Utf8ToNarrow(c.Input) : platform::NarrowToUtf8(c.Input);
        EXPECT_EQ(out, c.Output) << c.Codeset << (c.ToNarrow ? " from " : " to ") << c.Input;
    }
}

// Changes LC_ALL, which is process-wide, so the original value is put back at the end.
TEST(TextCodec, NarrowSetComesFromTheEnvironmentsLocale) {
    // The value is copied into the optional before any setenv, because the pointer getenv returns
    // may not survive a later change to the same variable.
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* Locale;
        const char* Codeset;
    } cases[] = {{"C", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8"}, {"xx_NOWHERE.bogus", "ANSI_X3.4-1968"}};
    // Without an override, NarrowCodeset follows LC_ALL. Both "C" and a locale that does not exist
    // yield the ASCII set's name.
    for (const auto& c : cases) {
        setenv("LC_ALL", c.Locale, 1);
        EXPECT_EQ(platform::NarrowCodeset(), c.Codeset) << c.Locale;
    }
    {
        // The override outranks the environment. ThroughNarrow sends text to the narrow set and
        // back, so the '€' that Latin-1 lacks returns as '?'.
        const CodesetOverride codeset("ISO-8859-1");
        EXPECT_EQ(platform::NarrowCodeset(), "ISO-8859-1");
        EXPECT_EQ(platform::ThroughNarrow("æ€"), "æ?");
    }
    // Only EXPECT is used above, so a failing case does not skip this restore.
    if (restore)
        setenv("LC_ALL", restore->c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// ---- IniFile: reading and writing in memory ----------------------------------------------------

TEST(IniFile, NamesCompareWithoutCaseAndKeepTheirFirstSpellingAndOrder) {
    // [STANDARD] is a second spelling of [Standard], so its entries join the first section. Its
    // wintop=2 is a duplicate of WinTop and is dropped, while Other=3 is appended.
    IniFile file = IniFile::Parse("[Standard]\nWinTop=1\n[folders]\netc_folder=/x/\n"
                                  "[STANDARD]\nwintop=2\nOther=3\n");
    // Each write names an existing section or key in another case. It updates that entry and keeps
    // the file's spelling, etc_folder. New keys and sections go after the existing ones.
    file.Write("FOLDERS", "ETC_FOLDER", "/y/");
    file.Write("standard", "New", "4");
    file.Write("Extra", "k", "5");

    // Sections keep first-seen order and first spelling: the merged STANDARD adds no name, and
    // Extra comes last because it was written last.
    EXPECT_EQ(file.Sections(), (std::vector<std::string>{"Standard", "folders", "Extra"}));
    EXPECT_EQ(file.Entries("STANDARD"), (Entries{{"WinTop", "1"}, {"Other", "3"}, {"New", "4"}}));
    // An unknown section yields an empty list rather than an error.
    EXPECT_EQ(file.Entries("missing"), Entries{});
    const struct {
        const char* Section;
        const char* Key;
        std::optional<std::string> Value;
    } reads[] = {
        {"standard", "WINTOP", "1"},           {"Folders", "Etc_Folder", "/y/"},   {"EXTRA", "K", "5"},
        {"Standard", "missing", std::nullopt}, {"nosuch", "WinTop", std::nullopt},
    };
    for (const auto& r : reads)
        EXPECT_EQ(file.Read(r.Section, r.Key), r.Value) << r.Section << "/" << r.Key;
    // Text uses CR LF throughout and puts a blank line before every header except the first. All
    // entries of the merged section come out under the first header.
    EXPECT_EQ(file.Text(), "[Standard]\r\nWinTop=1\r\nOther=3\r\nNew=4\r\n"
                           "\r\n[folders]\r\netc_folder=/y/\r\n"
                           "\r\n[Extra]\r\nk=5\r\n");
}

// Each text is parsed and then S/k is read. A lone CR ends a line, and LF CR or CR CR LF count as
// two line ends. Lines without '=', comments, entries before any header and entries with an empty
// key are all skipped. Text after ']' is ignored, and a line without ']' does not start a section.
// For a repeated key or section, the first value stays.
TEST(IniFile, ReadingToleratesWhatHandWrittenFilesHold) {
    const struct {
        const char* Name;
        std::string Text;
        std::optional<std::string> Value; // of S/k
    } cases[] = {
        {"blank lines", "\n\n[S]\n\n\nk=v\n\n", "v"},
        {"CR LF", "[S]\r\nk=v\r\nz=w\r\n", "v"},
        {"lone CR", "[S]\rz=w\rk=v\ry=x\r", "v"},
        {"lone CR, no last line end", "[S]\rk=v", "v"},
        {"every kind of line end", "[T]\rk=t\n[S]\r\nz=w\rk=v\nk=later\r\n", "v"},
        {"LF CR is two line ends", "[S]\n\rk=v\n\r", "v"},
        {"CR CR LF is two line ends", "[S]\r\r\nk=v\r\r\n", "v"},
        {"no last line end", "[S]\nk=v", "v"},
        {"blanks around '='", "[S]\n  k \t=  v w \t\n", "v w"},
        {"blanks in the header", " [ S ] \nk=v\n", "v"},
        {"text after the header", "[S] ; note\nk=v\n", "v"},
        {"'=' in the value", "[S]\nk=a=b==\n", "a=b=="},
        {"empty value", "[S]\nk=\n", ""},
        {"';' comment", "[S]\n;k=v\n", std::nullopt},
        {"'#' comment", "[S]\n  # k=v\n", std::nullopt},
        {"comments between", "[S]\n; note\nk=v\n# more\n", "v"},
        {"line without '='", "[S]\nk\nk=v\n", "v"},
        {"entry before any section", "k=v\n[S]\n", std::nullopt},
        {"entry before, then in section", "k=v\n[S]\nk=w\n", "w"},
        {"duplicate key: first wins", "[S]\nk=first\nK=second\n", "first"},
        {"section repeated", "[S]\nk=v\n[T]\nk=t\n[s]\nk=later\n", "v"},
        {"unclosed header", "[S]\n[T\nk=v\n", "v"},
        {"empty key", "[S]\n=v\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniFile::Parse(c.Text).Read("S", "k"), c.Value) << c.Name;
}

// A name is kept in the form its line can hold; a lookup in the form it was given must find it,
// before and after a reload, so a second write changes the one entry instead of adding another.
TEST(IniFile, NamesAreLookedUpInTheFormTheyAreStoredIn) {
    // Given and stored forms. CR and LF in a name each become one space, so CR LF gives two.
    // Blanks at both ends are then trimmed, which is why "Ends\n" is stored as "Ends" and "\r\nSec
    // tion " as "Sec tion".
    const struct {
        const char* Section;
        const char* Key;
        const char* StoredSection;
        const char* StoredKey;
    } cases[] = {
        {"S", "Two\nLines", "S", "Two Lines"},     {"S", "Two\r\nLines", "S", "Two  Lines"},
        {"S", "Two\rLines", "S", "Two Lines"},     {"S", "Ends\n", "S", "Ends"},
        {"S", " \tPadded \t", "S", "Padded"},      {"Sec\ntion", "k", "Sec tion", "k"},
        {"\r\nSec tion ", "K\n", "Sec tion", "K"},
    };
    for (const auto& c : cases) {
        // Failures are labelled by the stored form, since the given one may hold line breaks.
        SCOPED_TRACE(c.StoredSection + std::string("/") + c.StoredKey);
        IniFile file;
        file.Write(c.Section, c.Key, "first");
        file.Write(c.Section, c.Key, "second");
        // Two writes with the same given name must leave one section and one entry.
        EXPECT_EQ(file.Sections(), std::vector<std::string>{c.StoredSection});
        EXPECT_EQ(file.Entries(c.Section), (Entries{{c.StoredKey, "second"}}));
        EXPECT_EQ(file.Read(c.Section, c.Key), "second");

        // Reparsing Text proves that the stored form is what reaches the file. A write in the
        // given form must still find it there.
        IniFile loaded = IniFile::Parse(file.Text());
        loaded.Write(c.Section, c.Key, "third");
        EXPECT_EQ(loaded.Entries(c.StoredSection), (Entries{{c.StoredKey, "third"}}));
        EXPECT_EQ(loaded.Read(c.Section, c.Key), "third");
    }
}

// Sections that come back, keys repeated in other spellings, writes that add names: every name is
// found in any case, where it first stood, in a copy as in the original.
TEST(IniFile, EveryNameIsFoundAmongThousands) {
    // Four blocks of 3000 keys each. Every value carries its block's header and index, such as
    // "Key5=[ALPHA]5". Because [ALPHA] merges into Alpha and the first value wins,
    // Read("ALPHA","key5") gives "[Alpha]5".
    constexpr int Count = 3000;
    std::string text;
    for (const char* section : {"[Alpha]", "[Beta]", "[ALPHA]", "[gamma]"}) {
        text += std::string(section) + "\r\n";
        for (int i = 0; i < Count; ++i)
            text += "Key" + std::to_string(i) + "=" + section + std::to_string(i) + "\r\n";
    }
    IniFile file = IniFile::Parse(text);
    // These keys are new to Beta, so they land after its 3000 parsed keys. That is why NEW i is
    // expected at index Count + i.
    for (int i = 0; i < Count; ++i)
        file.Write("beta", "NEW" + std::to_string(i), std::to_string(i));
    // The copy is taken before the next write. Read("beta","New0") on the copy must still give
    // "0", so the two objects share no entries.
    const IniFile copy = file;
    file.Write("Beta", "new0", "changed");

    EXPECT_EQ(copy.Sections(), (std::vector<std::string>{"Alpha", "Beta", "gamma"}));
    ASSERT_EQ(copy.Entries("alpha").size(), std::size_t{Count});
    const Entries beta = copy.Entries("BETA");
    ASSERT_EQ(beta.size(), std::size_t{2 * Count});
    for (int i = 0; i < Count; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(copy.Read("ALPHA", "key" + n), "[Alpha]" + n);
        EXPECT_EQ(copy.Read("GAMMA", "KEY" + n), "[gamma]" + n);
        EXPECT_EQ(copy.Read("beta", "New" + n), n);
        EXPECT_EQ(beta[Count + i].first, "NEW" + n);
        // A key that only begins like an existing one must not match.
        EXPECT_EQ(copy.Read("alpha", "Key" + n + "x"), std::nullopt);
    }
    EXPECT_EQ(file.Read("beta", "NEW0"), "changed");
}

// ---- IniFile: files ----------------------------------------------------------------------------

TEST_F(IniFolder, SaveAndLoadGiveTheSameSectionsAndEntries) {
    // With the ASCII set, Save writes narrow text, and Load of an unmarked file reports Narrow.
    const CodesetOverride codeset("ANSI_X3.4-1968");
    IniFile file;
    file.Write("INI_SELF", "MODIFIED_NAME", "/home/u/kveldor.ini");
    file.Write("STANDARD", "Arbeid_PauseTid1", "12:00");
    file.Write("STANDARD", "Formula", "a = b=c");
    file.Write("STANDARD", "Empty", "");
    file.Write("FOLDERS", "etc_folder", "/x/etc/");
    // A line break in a value must not start a section of its own in the file.
    file.Write("STANDARD", "Pasted", "x\n[Injected]");
    // The second write replaces the first Pasted. Its CR LF pairs turn into two spaces each, which
    // is where "x  [Injected]  y=1" comes from.
    file.Write("STANDARD", "Pasted", "x\r\n[Injected]\r\ny=1");
    const std::string path = Path("kveldor.ini");
    file.Save(path);

    // Every value here is ASCII, so the saved bytes equal Text exactly.
    EXPECT_EQ(ReadFile(path), file.Text());
    const IniFile loaded = IniFile::Load(path);
    EXPECT_EQ(loaded.FileEncoding, IniFile::Encoding::Narrow);
    EXPECT_EQ(loaded.Sections(), (std::vector<std::string>{"INI_SELF", "STANDARD", "FOLDERS"}));
    for (const std::string& section : file.Sections())
        EXPECT_EQ(loaded.Entries(section), file.Entries(section)) << section;
    EXPECT_EQ(loaded.Read("STANDARD", "Pasted"), "x  [Injected]  y=1");
}

// A missing file loads as empty, even when its folder is missing too. A path that exists but is
// not a regular file throws instead.
TEST_F(IniFolder, MissingFileLoadsEmptyAndUnusablePathsThrow) {
    const HangGuard guard;
    EXPECT_TRUE(IniFile::Load(Path("missing.ini")).Sections().empty());
    EXPECT_TRUE(IniFile::Load(Path("missing/kveldor.ini")).Sections().empty());

    fs::create_directory(Path("folder.ini"));
    ASSERT_EQ(mkfifo(Path("fifo.ini").c_str(), 0600), 0);
    MakeSocket(Path("socket.ini"));
    for (const char* name : {"folder.ini", "fifo.ini", "socket.ini"}) {
        // Load must throw. ADD_FAILURE marks a load that returned.
        try {
            IniFile::Load(Path(name));
            ADD_FAILURE() << name << " loaded";
        } catch (const std::runtime_error& error) {
            // The message names the path and the reason.
            EXPECT_EQ(std::string(error.what()), "cannot read " + Path(name) + ": not a regular file");
        }
    }

    IniFile file;
    file.Write("S", "k", "v");
    const std::string nowhere = Path("no/such/kveldor.ini");
    // Saving into a folder that does not exist throws, and the message carries the system's error
    // text.
    try {
        file.Save(nowhere);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + nowhere + ": No such file or directory");
    }
}

// Narrow bytes on disk are read into UTF-8 and written back in the same set. A character Latin-1
// lacks becomes '?', and one it holds stays a single byte.
TEST_F(IniFolder, NarrowFileIsReadAndWrittenInTheLocalesSet) {
    const CodesetOverride codeset("ISO-8859-1");
    const std::string path = Path("kveldor.ini");
    WriteFile(path, "[Farger]\r\nNavn=\xE6\xF8\xE5\r\n");

    IniFile file = IniFile::Load(path);
    EXPECT_EQ(file.Read("Farger", "Navn"), "æøå");
    file.Write("Farger", "Tegn", "€ Ω ü");
    file.Save(path);

    // The untouched entry keeps its original bytes, and the new key follows it.
    EXPECT_EQ(ReadFile(path), "[Farger]\r\nNavn=\xE6\xF8\xE5\r\nTegn=? ? \xFC\r\n");
}

TEST_F(IniFolder, MarkedFilesKeepTheirEncodingByteForByte) {
    // Under a Latin-1 locale, so that '€' and the clef survive only if the mark is honoured.
    const CodesetOverride codeset("ISO-8859-1");
    // Holds a character outside the BMP as a surrogate pair, so the UTF-16 cases also cover pairs.
    const std::u16string text = u"[S]\r\nk=æ€\U0001D11E\r\n";
    const struct {
        const char* Name;
        IniFile::Encoding Encoding;
        std::string Bytes;
    } cases[] = {
        {"UTF-8", IniFile::Encoding::Utf8Bom, "\xEF\xBB\xBF[S]\r\nk=æ€\xF0\x9D\x84\x9E\r\n"},
        {"UTF-16LE", IniFile::Encoding::Utf16LE, Utf16Bytes(text, false)},
        {"UTF-16BE", IniFile::Encoding::Utf16BE, Utf16Bytes(text, true)},
    };
    // Load must detect the encoding from the mark. Saving without changes must reproduce the
    // original bytes, including mark and line ends. A save after a change must keep the same
    // encoding.
    for (const auto& c : cases) {
        const std::string original = Path(std::string(c.Name) + ".ini");
        const std::string copy = Path(std::string(c.Name) + "-copy.ini");
        WriteFile(original, c.Bytes);

        IniFile file = IniFile::Load(original);
        EXPECT_EQ(file.FileEncoding, c.Encoding) << c.Name;
        EXPECT_EQ(file.Read("S", "k"), "æ€\xF0\x9D\x84\x9E") << c.Name;
        file.Save(copy);
        EXPECT_EQ(ReadFile(copy), c.Bytes) << c.Name;

        file.Write("S", "Ny", "Ω");
        file.Save(copy);
        const IniFile again = IniFile::Load(copy);
        EXPECT_EQ(again.FileEncoding, c.Encoding) << c.Name;
        EXPECT_EQ(again.Read("S", "Ny"), "Ω") << c.Name;
    }
}

TEST_F(IniFolder, BrokenMarkedTextReadsAsQuestionMarks) {
    // Both strings are built with an explicit length of 2 because one of them begins with a zero
    // byte.
    const std::string highSurrogateLE("\x00\xD8", 2), lowSurrogateBE("\xDC\x00", 2);
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Value;
    } cases[] = {
        {"invalid UTF-8",
         "\xEF\xBB\xBF[S]\nk=a\xFF"
         "b\n",
         "a?b"},
        {"lone high surrogate",
         Utf16Bytes(u"[S]\nk=a", false) + highSurrogateLE + Utf16Bytes(u"b", false).substr(2), "a?b"},
        {"lone low surrogate",
         Utf16Bytes(u"[S]\nk=a", true) + lowSurrogateBE + Utf16Bytes(u"b", true).substr(2), "a?b"},
        {"odd last byte", Utf16Bytes(u"[S]\nk=ab", false) + "x", "ab?"},
        {"high surrogate, then an odd byte", Utf16Bytes(u"[S]\nk=a", false) + highSurrogateLE + "x", "a??"},
    };
    // Every case rewrites the same file, and WriteFile truncates it first. Each value runs to the
    // end of the file with no line end.
    for (const auto& c : cases) {
        WriteFile(Path("broken.ini"), c.Bytes);
        EXPECT_EQ(IniFile::Load(Path("broken.ini")).Read("S", "k"), c.Value) << c.Name;
    }
}

// ---- IniFile: saving changes into a shared file ------------------------------------------------

TEST_F(IniFolder, TwoObjectsOnOneFileKeepEachOthersChanges) {
    const std::string path = Path("kveldor.ini");
    // Both objects load the same starting text.
    WriteFile(path, "[S]\r\nshared=0\r\na=0\r\nb=0\r\n");
    IniFile first = IniFile::Load(path);
    IniFile second = IniFile::Load(path);

    first.Write("S", "a", "1");
    // An empty reason means the save took the lock.
    EXPECT_EQ(first.SaveChanges(path), "");
    second.Write("s", "B", "2");
    second.Write("T", "new", "x");
    // The save merges in first's a=1 from the file. The key written as s/B updates the existing b.
    EXPECT_EQ(second.SaveChanges(path), "");
    // A save also loads what others saved before it.
    EXPECT_EQ(second.Read("S", "a"), "1") << "a save takes in what others saved before it";
    // first has not saved since, so it still sees the old b.
    EXPECT_EQ(first.Read("S", "b"), "0") << "and nothing sooner";

    // Both write one key: the later save wins. first still holds b=0 but never wrote it.
    second.Write("S", "shared", "second");
    first.Write("S", "shared", "first");
    EXPECT_EQ(second.SaveChanges(path), "");
    // The later save wins on shared. first still holds b=0 but never wrote it, so only keys an
    // object wrote are sent.
    EXPECT_EQ(first.SaveChanges(path), "");

    const IniFile saved = IniFile::Load(path);
    EXPECT_EQ(saved.Sections(), (std::vector<std::string>{"S", "T"}));
    EXPECT_EQ(saved.Entries("S"), (Entries{{"shared", "first"}, {"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(saved.Entries("T"), (Entries{{"new", "x"}}));
    // After its save, first holds exactly what the file holds.
    EXPECT_EQ(first.Text(), saved.Text());
    // The lock file stays beside the settings file after a save.
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"kveldor.ini", "kveldor.ini.lock"}));
}

TEST_F(IniFolder, TwoProcessesSavingAtOnceLoseNothing) {
    constexpr int Rounds = 100;
    const std::string path = Path("kveldor.ini");
    WriteFile(path, "[S]\r\n");
    // Used as a start gate: the child's read returns 0 only when every write end is closed, and
    // the parent's close of its own write end is the last one.
    int start[2]; // both begin when the parent closes its end
    ASSERT_EQ(pipe(start), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    const std::string who = child == 0 ? "child" : "parent";
    // Each side first closes the end it never uses: the child the write end, the parent the read
    // end.
    close(start[child == 0 ? 1 : 0]);
    if (child == 0) {
        char none = 0;
        // Any byte or error instead of end-of-file means the gate did not work, and the child
        // exits with 2.
        if (read(start[0], &none, 1) != 0) _exit(2);
    }
    close(start[child == 0 ? 0 : 1]);

    // Both processes load only after the gate, so both start from the same one-line file.
    IniFile file = IniFile::Load(path);
    bool locked = true;
    try {
        for (int i = 0; i < Rounds; ++i) {
            file.Write("S", who + std::to_string(i), std::to_string(i));
            // SaveChanges stands first, so it runs in every round even after one round has failed.
            locked = file.SaveChanges(path).empty() && locked;
        }
    } catch (const std::runtime_error&) {
        locked = false;
    }
    // _exit ends the child at once, so gtest never runs TearDown there and the folder is not
    // removed under the parent.
    if (child == 0) _exit(locked ? 0 : 1);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit code 0 means every save in the child got the lock.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(locked);
    const IniFile saved = IniFile::Load(path);
    std::vector<std::string> lost;
    // Every key from both processes must have survived with its own value.
    for (const std::string name : {"parent", "child"})
        for (int i = 0; i < Rounds; ++i)
            if (saved.Read("S", name + std::to_string(i)) != std::to_string(i))
                lost.push_back(name + std::to_string(i));
    EXPECT_EQ(lost, std::vector<std::string>{});
    // Nothing else must have appeared: 100 keys from each process, 200 in all.
    EXPECT_EQ(saved.Entries("S").size(), std::size_t{2 * Rounds});
}

TEST_F(IniFolder, ASaveThatFailsKeepsTheFileAndTheChanges) {
    const HangGuard guard;
    const std::string path = Path("kveldor.ini");
    const std::string before = "[S]\r\nk=old\r\n";
    WriteFile(path, before);
    IniFile file = IniFile::Load(path);
    file.Write("S", "k", "new");

    // Mode 0444 makes the file read-only. The save must refuse without changing the file or
    // leaving a lock or temporary file.
    fs::permissions(path, static_cast<fs::perms>(0444));
    EXPECT_THROW(file.SaveChanges(path), std::runtime_error);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"kveldor.ini"}) << "a lock file for a refused save";

    fs::remove(path);
    // A FIFO now stands at the path. The save fails at its read step, and the FIFO itself is left
    // in place.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    try {
        file.SaveChanges(path);
        ADD_FAILURE() << "saved over a FIFO";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read " + path + ": not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(path));
    // A failed save keeps the change in the object, so a later save still sends it.
    EXPECT_EQ(file.Read("S", "k"), "new");

    fs::remove(path);
    WriteFile(path, "[S]\r\nother=1\r\n");
    // The change is merged into the file that now stands at the path, after that file's own entry.
    EXPECT_EQ(file.SaveChanges(path), "");
    EXPECT_EQ(IniFile::Load(path).Entries("S"), (Entries{{"other", "1"}, {"k", "new"}}));

    // A file gone since it was read receives the whole object.
    fs::remove(path);
    // Nothing can be read, so the whole object is written. That includes other=1, taken in at the
    // last save.
    file.Write("S", "later", "2");
    EXPECT_EQ(file.SaveChanges(path), "");
    EXPECT_EQ(IniFile::Load(path).Entries("S"), (Entries{{"other", "1"}, {"k", "new"}, {"later", "2"}}));
}

TEST_F(IniFolder, WithoutTheLockASaveStillMergesAndSaysWhy) {
    const std::string path = Path("kveldor.ini");
    const std::string lockPath = path + ".lock";
    // Block builds an obstacle at the lock's name, given the lock path and a spare path. A null
    // Block means a real FileLock holds the lock instead.
    const struct {
        const char* Name;
        void (*Block)(const std::string& lockPath, const std::string& elsewhere);
        const char* Reason;
    } cases[] = {
        {"a folder at the lock's name",
         [](const std::string& lock, const std::string&) { fs::create_directory(lock); }, "Is a directory"},
        {"a link at the lock's name",
         [](const std::string& lock, const std::string& elsewhere) { fs::create_symlink(elsewhere, lock); },
         "Too many levels of symbolic links"},
        {"held by another", nullptr, "stayed locked for 0 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the previous case's folder or link at the lock's name.
        fs::remove_all(lockPath);
        WriteFile(path, "[S]\r\nk=0\r\n");
        IniFile file = IniFile::Load(path);
        // The file changes after the load, so the merge must still take in other=1.
        WriteFile(path, "[S]\r\nk=0\r\nother=1\r\n");
        file.Write("S", "k", "1");

        // The holder lives until the end of the iteration, so the lock stays held during
        // SaveChanges.
        std::optional<platform::FileLock> holder;
        if (c.Block != nullptr)
            c.Block(lockPath, Path("elsewhere"));
        else
            ASSERT_TRUE(holder.emplace(lockPath, std::chrono::milliseconds(0)).Held());
        // A wait of 0 ms means no retries. The save goes ahead without the lock and returns a
        // reason that names the lock path and the cause.
        const std::string reason =
            file.SaveChanges(path, platform::LinkAtName::Replace, std::chrono::milliseconds(0));

        EXPECT_NE(reason.find(lockPath), std::string::npos) << reason;
        EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
        EXPECT_EQ(IniFile::Load(path).Entries("S"), (Entries{{"k", "1"}, {"other", "1"}}));
        // The link's target is never created by the attempt to take the lock.
        EXPECT_FALSE(fs::exists(Path("elsewhere")));
    }
}

// Programs that reach the file through a link of their own and by its real name lock one file.
TEST_F(IniFolder, TheLockLiesBesideTheFileThatIsReplaced) {
    // With FollowOwn, the link's target is replaced, so the lock sits in real/. With Replace, the
    // link itself is replaced, so the lock sits beside the link's name.
    const struct {
        platform::LinkAtName Links;
        const char* Lock;
        const char* NoLock;
    } cases[] = {
        {platform::LinkAtName::FollowOwn, "real/kveldor.ini.lock", "kveldor.ini.lock"},
        {platform::LinkAtName::Replace, "kveldor.ini.lock", "real/kveldor.ini.lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Lock);
        // Clears the previous case's folder, link and lock.
        fs::remove_all(Path("real"));
        fs::remove(Path("kveldor.ini"));
        fs::remove(Path("kveldor.ini.lock"));
        fs::create_directory(Path("real"));
        WriteFile(Path("real/kveldor.ini"), "[S]\r\nk=0\r\n");
        fs::create_symlink(Path("real/kveldor.ini"), Path("kveldor.ini"));

        IniFile file = IniFile::Load(Path("kveldor.ini"));
        file.Write("S", "k", "1");
        EXPECT_EQ(file.SaveChanges(Path("kveldor.ini"), c.Links), "");
        EXPECT_TRUE(fs::is_regular_file(Path(c.Lock)));
        EXPECT_FALSE(fs::exists(Path(c.NoLock)));
        EXPECT_EQ(IniFile::Load(Path("kveldor.ini")).Read("S", "k"), "1");
    }
}

// ---- AtomicFile --------------------------------------------------------------------------------

// Only a regular file is read: a FIFO without a writer would block, a device might never end.
TEST_F(IniFolder, ReadWholeFileGivesEveryByteOrNothing) {
    const HangGuard guard;
    // Holds a NUL, CR LF and a high byte, given with an explicit length of 6 so the NUL is kept.
    const std::string bytes("a\0b\r\n\xFF", 6);
    WriteFile(Path("file"), bytes);
    fs::create_symlink(Path("file"), Path("link"));
    fs::create_directory(Path("folder"));
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    MakeSocket(Path("socket"));

    EXPECT_EQ(platform::ReadWholeFile(Path("file")), bytes);
    // A link to a regular file is followed when reading.
    EXPECT_EQ(platform::ReadWholeFile(Path("link")), bytes);
    // A missing path, a folder, a FIFO, a socket and a character device each give nullopt rather
    // than an error or a block.
    for (const std::string& path :
         {Path("missing"), Path("folder"), Path("fifo"), Path("socket"), std::string("/dev/null")})
        EXPECT_EQ(platform::ReadWholeFile(path), std::nullopt) << path;
}

// A new file gets the mode 0666 less the umask. A later write keeps whatever mode the file has by
// then.
TEST_F(IniFolder, WriteReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
    const std::string path = Path("kveldor.ini");
    platform::WriteFileAtomically(path, "first");
    // The umask can only be read by setting it, so it is set to 0 and the old value is put
    // straight back.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));

    fs::permissions(path, static_cast<fs::perms>(0640));
    platform::WriteFileAtomically(path, "second");
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));
    // No temporary file is left beside the file.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"kveldor.ini"});
}

// The mask is read as the octal number it is, and reading it leaves it as it was.
TEST(AtomicFile, NewFileModeIsTheUmaskTakenFrom0666) {
    // Saves the process umask to restore at the end.
    const mode_t saved = umask(022);
    for (const mode_t mask : {mode_t{0}, mode_t{02}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
        umask(mask);
        // For example, a mask of 027 gives 0640, and 0777 gives 0.
        EXPECT_EQ(platform::NewFileMode(), 0666 & ~mask) << std::oct << mask;
        // umask returns the previous value, so getting mask back shows that NewFileMode left the
        // umask as it found it.
        EXPECT_EQ(umask(mask), mask) << std::oct << mask;
    }
    // Restores the mask saved at the start.
    umask(saved);
}

TEST_F(IniFolder, ALinkIsFollowedOnlyWhenAskedAndOwnElseReplaced) {
    const struct {
        const char* Case;
        platform::LinkAtName Links;
        bool OthersLink; // the link belongs to another user (needs root to make; skipped otherwise)
        bool WrittenThrough;
    } cases[] = {
        {"own link, followed", platform::LinkAtName::FollowOwn, false, true},
        {"own link, replaced", platform::LinkAtName::Replace, false, false},
        {"another user's link", platform::LinkAtName::FollowOwn, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // Making a link owned by another user needs root, so that case is skipped for other users.
        if (c.OthersLink && geteuid() != 0) continue;
        fs::remove_all(Path("real"));
        fs::remove(Path("kveldor.ini"));
        fs::create_directory(Path("real"));
        WriteFile(Path("real/kveldor.ini"), "old");
        fs::create_symlink(Path("real/kveldor.ini"), Path("kveldor.ini"));
        if (c.OthersLink) {
            // lchown changes the owner of the link itself, not of its target.
            ASSERT_EQ(lchown(Path("kveldor.ini").c_str(), 65534, 65534), 0);
        }

        platform::WriteFileAtomically(Path("kveldor.ini"), "new", c.Links);

        // The link survives only when the write went through it to the real file.
        EXPECT_EQ(fs::is_symlink(Path("kveldor.ini")), c.WrittenThrough);
        EXPECT_EQ(ReadFile(Path("kveldor.ini")), "new");
        EXPECT_EQ(ReadFile(Path("real/kveldor.ini")), c.WrittenThrough ? "new" : "old");
        // Neither folder may hold a temporary file afterwards.
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"kveldor.ini", "real"}));
        EXPECT_EQ(FolderNames("real"), std::vector<std::string>{"kveldor.ini"});
    }
}

TEST_F(IniFolder, AReadOnlyFileIsNotReplacedAlsoBehindALink) {
    fs::create_directory(Path("real"));
    WriteFile(Path("real/kveldor.ini"), "old");
    fs::create_symlink(Path("real/kveldor.ini"), Path("kveldor.ini"));
    // The mode bit decides, whoever runs the test (root may write anything).
    fs::permissions(Path("real/kveldor.ini"), static_cast<fs::perms>(0444));
    // FollowOwn reaches the read-only target, so the write must throw instead of replacing the
    // file.
    EXPECT_THROW(platform::WriteFileAtomically(Path("kveldor.ini"), "newer", platform::LinkAtName::FollowOwn),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(Path("real/kveldor.ini")), "old");
    EXPECT_TRUE(fs::is_symlink(Path("kveldor.ini")));
    // The failed write leaves no temporary file beside the target, and the link stays a link.
    EXPECT_EQ(FolderNames("real"), std::vector<std::string>{"kveldor.ini"});
}

// A writer stopped in the middle of writing: the file-size limit cuts the write off after Limit
// bytes, and the signal that comes with it either kills the writer on the spot (a crash before
// the rename) or, ignored, turns into a write error. An implementation that rewrote the file in
// place would leave it torn in both cases.
TEST_F(IniFolder, WriterStoppedMidWriteLeavesTheOldFileWhole) {
    // The file-size limit, in bytes.
    constexpr rlim_t Limit = 4096;
    // The old file is longer than the limit, so an in-place rewrite cut off at the limit would
    // show as a mix of 'n' and 'o'.
    const std::string old(3 * Limit, 'o');
    // One MiB, far over the limit, so the write is sure to hit it.
    const std::string payload(1 << 20, 'n');
    const struct {
        const char* Name;
        bool Killed;
    } cases[] = {{"killed", true}, {"write fails", false}};
    for (const auto& c : cases) {
        // Each case gets its own folder, so a file left by the killed writer does not disturb the
        // other case's count.
        fs::create_directory(Path(c.Name));
        const std::string path = Path(std::string(c.Name) + "/kveldor.ini");
        WriteFile(path, old);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Core dumps are off for the child, and both the soft and the hard size limit are set.
            const rlimit noCore{0, 0}, size{Limit, Limit};
            setrlimit(RLIMIT_CORE, &noCore);
            // By default SIGXFSZ ends the process. When it is ignored, the write over the limit
            // fails with "File too large" instead.
            std::signal(SIGXFSZ, c.Killed ? SIG_DFL : SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &size);
            try {
                platform::WriteFileAtomically(path, payload);
            } catch (const std::runtime_error& error) {
                // Exit 3 means the expected error. Exit 4 means any other error, and exit 0 means
                // the write went through.
                _exit(std::string(error.what()) == "cannot write " + path + ": File too large" ? 3 : 4);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const std::string now = ReadFile(path);
        // On failure, the message shows the size and first bytes of what the file became.
        EXPECT_TRUE(now == old) << c.Name << ": " << now.size() << " bytes, starting " << now.substr(0, 8);
        const std::vector<std::string> names = FolderNames(c.Name);
        if (c.Killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            // The killed writer's temporary file stays behind, cut off at the limit.
            ASSERT_EQ(names.size(), 2u);
            // The names are sorted, so the stray is whichever name is not kveldor.ini.
            const std::string stray = names[0] == "kveldor.ini" ? names[1] : names[0];
            // The stray temporary file holds exactly Limit bytes.
            EXPECT_EQ(fs::file_size(Path(std::string(c.Name) + "/" + stray)), Limit);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            EXPECT_EQ(names, std::vector<std::string>{"kveldor.ini"});
        }
        // A later writer is not disturbed by what the stopped one left.
        platform::WriteFileAtomically(path, "after");
        EXPECT_EQ(ReadFile(path), "after") << c.Name;
    }
}

} // namespace
