// The settings file's platform pieces: the INI object, the narrow-set codec it reads and writes
// through, and the crash-safe whole-file write it saves with.
#include "platform/IniFile.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/TextCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The narrow set for the rest of a test.
class CodesetOverride {
public:
    explicit CodesetOverride(std::string codeset) { platform::OverrideNarrowCodeset(std::move(codeset)); }
    ~CodesetOverride() { platform::OverrideNarrowCodeset(std::nullopt); }
    CodesetOverride(const CodesetOverride&) = delete;
    CodesetOverride& operator=(const CodesetOverride&) = delete;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class IniFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "hentra-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        m_root = name;
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> FolderNames(const std::string& relative = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_root / relative))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fs::path m_root;
};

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
    for (const auto& c : cases) {
        const CodesetOverride codeset(c.Codeset);
        const std::string out =
            c.ToNarrow ? platform::Utf8ToNarrow(c.Input) : platform::NarrowToUtf8(c.Input);
        EXPECT_EQ(out, c.Output) << c.Codeset << (c.ToNarrow ? " from " : " to ") << c.Input;
    }
}

TEST(TextCodec, NarrowSetComesFromTheEnvironmentsLocale) {
    const char* saved = std::getenv("LC_ALL");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    const struct {
        const char* Locale;
        const char* Codeset;
    } cases[] = {{"C", "ANSI_X3.4-1968"}, {"C.UTF-8", "UTF-8"}, {"xx_NOWHERE.bogus", "ANSI_X3.4-1968"}};
    for (const auto& c : cases) {
        setenv("LC_ALL", c.Locale, 1);
        EXPECT_EQ(platform::NarrowCodeset(), c.Codeset) << c.Locale;
    }
    {
        const CodesetOverride codeset("ISO-8859-1");
        EXPECT_EQ(platform::NarrowCodeset(), "ISO-8859-1");
        EXPECT_EQ(platform::ThroughNarrow("æ€"), "æ?");
    }
    if (restore)
        setenv("LC_ALL", restore->c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// ---- IniFile: reading and writing in memory ----------------------------------------------------

TEST(IniFile, NamesCompareWithoutCaseAndKeepTheirFirstSpellingAndOrder) {
    IniFile file = IniFile::Parse("[Standard]\nWinTop=1\n[folders]\netc_folder=/x/\n"
                                  "[STANDARD]\nwintop=2\nOther=3\n");
    file.Write("FOLDERS", "ETC_FOLDER", "/y/");
    file.Write("standard", "New", "4");
    file.Write("Extra", "k", "5");

    EXPECT_EQ(file.Sections(), (std::vector<std::string>{"Standard", "folders", "Extra"}));
    EXPECT_EQ(file.Entries("STANDARD"), (Entries{{"WinTop", "1"}, {"Other", "3"}, {"New", "4"}}));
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
    EXPECT_EQ(file.Text(), "[Standard]\r\nWinTop=1\r\nOther=3\r\nNew=4\r\n"
                           "\r\n[folders]\r\netc_folder=/y/\r\n"
                           "\r\n[Extra]\r\nk=5\r\n");
}

TEST(IniFile, ReadingToleratesWhatHandWrittenFilesHold) {
    const struct {
        const char* Name;
        std::string Text;
        std::optional<std::string> Value; // of S/k
    } cases[] = {
        {"blank lines", "\n\n[S]\n\n\nk=v\n\n", "v"},
        {"CR LF", "[S]\r\nk=v\r\nz=w\r\n", "v"},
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

// ---- IniFile: files ----------------------------------------------------------------------------

TEST_F(IniFolder, SaveAndLoadGiveTheSameSectionsAndEntries) {
    const CodesetOverride codeset("ANSI_X3.4-1968");
    IniFile file;
    file.Write("INI_SELF", "MODIFIED_NAME", "/home/u/kveldor.ini");
    file.Write("STANDARD", "Arbeid_PauseTid1", "12:00");
    file.Write("STANDARD", "Formula", "a = b=c");
    file.Write("STANDARD", "Empty", "");
    file.Write("FOLDERS", "etc_folder", "/x/etc/");
    // A line break in a value must not start a section of its own in the file.
    file.Write("STANDARD", "Pasted", "x\n[Injected]");
    file.Write("STANDARD", "Pasted", "x\r\n[Injected]\r\ny=1");
    const std::string path = Path("kveldor.ini");
    file.Save(path);

    EXPECT_EQ(ReadFile(path), file.Text());
    const IniFile loaded = IniFile::Load(path);
    EXPECT_EQ(loaded.FileEncoding, IniFile::Encoding::Narrow);
    EXPECT_EQ(loaded.Sections(), (std::vector<std::string>{"INI_SELF", "STANDARD", "FOLDERS"}));
    for (const std::string& section : file.Sections())
        EXPECT_EQ(loaded.Entries(section), file.Entries(section)) << section;
    EXPECT_EQ(loaded.Read("STANDARD", "Pasted"), "x  [Injected]  y=1");
}

TEST_F(IniFolder, MissingFileLoadsEmptyAndUnusablePathsThrow) {
    EXPECT_TRUE(IniFile::Load(Path("missing.ini")).Sections().empty());

    fs::create_directory(Path("folder.ini"));
    EXPECT_THROW(IniFile::Load(Path("folder.ini")), std::runtime_error);

    IniFile file;
    file.Write("S", "k", "v");
    const std::string nowhere = Path("no/such/kveldor.ini");
    try {
        file.Save(nowhere);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot write " + nowhere + ": No such file or directory");
    }
}

TEST_F(IniFolder, NarrowFileIsReadAndWrittenInTheLocalesSet) {
    const CodesetOverride codeset("ISO-8859-1");
    const std::string path = Path("kveldor.ini");
    WriteFile(path, "[Farger]\r\nNavn=\xE6\xF8\xE5\r\n");

    IniFile file = IniFile::Load(path);
    EXPECT_EQ(file.Read("Farger", "Navn"), "æøå");
    file.Write("Farger", "Tegn", "€ Ω ü");
    file.Save(path);

    EXPECT_EQ(ReadFile(path), "[Farger]\r\nNavn=\xE6\xF8\xE5\r\nTegn=? ? \xFC\r\n");
}

TEST_F(IniFolder, MarkedFilesKeepTheirEncodingByteForByte) {
    // Under a Latin-1 locale, so that '€' and the clef survive only if the mark is honoured.
    const CodesetOverride codeset("ISO-8859-1");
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
    for (const auto& c : cases) {
        WriteFile(Path("broken.ini"), c.Bytes);
        EXPECT_EQ(IniFile::Load(Path("broken.ini")).Read("S", "k"), c.Value) << c.Name;
    }
}

// ---- AtomicFile --------------------------------------------------------------------------------

TEST_F(IniFolder, ReadWholeFileGivesEveryByteOrNothing) {
    const std::string bytes("a\0b\r\n\xFF", 6);
    WriteFile(Path("file"), bytes);
    fs::create_directory(Path("folder"));

    EXPECT_EQ(platform::ReadWholeFile(Path("file")), bytes);
    EXPECT_EQ(platform::ReadWholeFile(Path("missing")), std::nullopt);
    EXPECT_EQ(platform::ReadWholeFile(Path("folder")), std::nullopt);
}

TEST_F(IniFolder, WriteReplacesTheFileKeepingItsModeAndLeavesNoTemporaryFile) {
    const std::string path = Path("kveldor.ini");
    platform::WriteFileAtomically(path, "first");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0666 & ~mask));

    fs::permissions(path, static_cast<fs::perms>(0640));
    platform::WriteFileAtomically(path, "second");
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(FolderNames(), std::vector<std::string>{"kveldor.ini"});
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
        if (c.OthersLink && geteuid() != 0) continue;
        fs::remove_all(Path("real"));
        fs::remove(Path("kveldor.ini"));
        fs::create_directory(Path("real"));
        WriteFile(Path("real/kveldor.ini"), "old");
        fs::create_symlink(Path("real/kveldor.ini"), Path("kveldor.ini"));
        if (c.OthersLink) {
            ASSERT_EQ(lchown(Path("kveldor.ini").c_str(), 65534, 65534), 0);
        }

        platform::WriteFileAtomically(Path("kveldor.ini"), "new", c.Links);

        EXPECT_EQ(fs::is_symlink(Path("kveldor.ini")), c.WrittenThrough);
        EXPECT_EQ(ReadFile(Path("kveldor.ini")), "new");
        EXPECT_EQ(ReadFile(Path("real/kveldor.ini")), c.WrittenThrough ? "new" : "old");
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
    EXPECT_THROW(platform::WriteFileAtomically(Path("kveldor.ini"), "newer", platform::LinkAtName::FollowOwn),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(Path("real/kveldor.ini")), "old");
    EXPECT_TRUE(fs::is_symlink(Path("kveldor.ini")));
    EXPECT_EQ(FolderNames("real"), std::vector<std::string>{"kveldor.ini"});
}

// A writer stopped in the middle of writing: the file-size limit cuts the write off after Limit
// bytes, and the signal that comes with it either kills the writer on the spot (a crash before
// the rename) or, ignored, turns into a write error. An implementation that rewrote the file in
// place would leave it torn in both cases.
TEST_F(IniFolder, WriterStoppedMidWriteLeavesTheOldFileWhole) {
    constexpr rlim_t Limit = 4096;
    const std::string old(3 * Limit, 'o');
    const std::string payload(1 << 20, 'n');
    const struct {
        const char* Name;
        bool Killed;
    } cases[] = {{"killed", true}, {"write fails", false}};
    for (const auto& c : cases) {
        fs::create_directory(Path(c.Name));
        const std::string path = Path(std::string(c.Name) + "/kveldor.ini");
        WriteFile(path, old);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit noCore{0, 0}, size{Limit, Limit};
            setrlimit(RLIMIT_CORE, &noCore);
            std::signal(SIGXFSZ, c.Killed ? SIG_DFL : SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &size);
            try {
                platform::WriteFileAtomically(path, payload);
            } catch (const std::runtime_error& error) {
                _exit(std::string(error.what()) == "cannot write " + path + ": File too large" ? 3 : 4);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        const std::string now = ReadFile(path);
        EXPECT_TRUE(now == old) << c.Name << ": " << now.size() << " bytes, starting " << now.substr(0, 8);
        const std::vector<std::string> names = FolderNames(c.Name);
        if (c.Killed) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            // The killed writer's temporary file stays behind, cut off at the limit.
            ASSERT_EQ(names.size(), 2u);
            const std::string stray = names[0] == "kveldor.ini" ? names[1] : names[0];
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
