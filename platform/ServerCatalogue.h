#pragma once
// The signed catalogue of one server folder: every program file in it with its size, its
// modification time, the time its own signature was made and its BLAKE2b-512 hash, in one small
// text file the maker's publishing tool writes and signs beside the programs ("catalogue.txt" and
// "catalogue.txt.minisig").
//
// The format, line by line, each line ended by LF (no CR, no blank lines, UTF-8 names):
//
//   hentraEn-catalogue 2
//   folder ftp/64/
//   NAME<TAB>SIZE<TAB>MTIME<TAB>SIGNED<TAB>BLAKE2B
//   ...
//
// NAME is a program's bare file name (ProgramName of MirrorRules.h: no '/', TAB, CR, LF or NUL, not
// hidden, not a signature, the catalogue, a key list or a NAME.new), SIZE its length in bytes, MTIME its
// modification time and SIGNED the timestamp in the trusted comment of its NAME.minisig, both in
// seconds since the Unix epoch; all three plain decimal without sign or leading zeros. BLAKE2B is
// the 128 lower-case hex digits of its hash. Names are unique and sorted by their bytes, so the
// same folder always gives the same file. Parsing decodes the text once into these values; anything
// else, an earlier version included, is refused with a short reason.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name the catalogue and its signature have in each server folder.
inline constexpr const char* CatalogueFileName = "catalogue.txt";

struct CatalogueEntry {
    std::int64_t Size = 0;
    std::int64_t Modified = 0; // seconds since the epoch
    std::int64_t Signed = 0;   // the signing time of NAME.minisig, seconds since the epoch
    std::array<unsigned char, 64> Hash{};
    bool operator==(const CatalogueEntry&) const = default;
};

struct ServerCatalogue {
    std::string Folder; // "ftp/64/": the server folder's path below the origin, ending in '/'
    std::map<std::string, CatalogueEntry> Files;
    bool operator==(const ServerCatalogue&) const = default;
};

// The text of the catalogue, as the publishing tool writes it.
std::string WriteCatalogue(const ServerCatalogue& catalogue);
// The catalogue in text; nullopt with a short reason in problem when the text is not one.
std::optional<ServerCatalogue> ParseCatalogue(std::string_view text, std::string& problem);
// Whether name is a file name a catalogue line can hold (and a folder name of its folder line).
bool CatalogueName(std::string_view name);
// Whether folder is a server folder's path as a folder line gives it ("ftp/64/": names a catalogue
// line can hold, each followed by '/').
bool ServerFolderPath(std::string_view folder);
// Plain decimal without sign or leading zero ("0" itself allowed), within int64; nullopt otherwise.
std::optional<std::int64_t> PlainDecimal(std::string_view text);

} // namespace platform
