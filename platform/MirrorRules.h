#pragma once
// What the maker's tool and the updater must agree on about a mirror's files, in one place both
// include: how far ahead of the reader's clock a signature may be dated, how large a catalogue and
// a signature may be, and which entries of a server folder are programs. The tool never publishes
// what the updater would refuse, and --check judges by the updater's own limits.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

enum class FileKind;

// A maker's clock may be a little ahead of the reader's; a day ahead is a wrong clock, or a trap
// that would make every genuine update after it look older. Also the bound of a server's dates.
inline constexpr std::int64_t FutureAllowance = 24 * 60 * 60;

// The largest catalogue an updater reads and the tool writes. A catalogue line is about 200 bytes
// for a usual name (the hash alone is 128), so 1 MiB holds some 5000 programs, far beyond any
// folder; the updater fetches it at every refresh and holds it in memory, so it stays small. It is
// what updaters in use already enforce: a larger cap here would let the tool publish a catalogue
// every one of them refuses.
inline constexpr std::size_t CatalogueLimit = 1 << 20;

// The largest signature file read: minisign writes some 300 bytes, a long trusted comment brings
// it near 1.5 KiB; anything larger is not minisign's.
inline constexpr std::size_t SignatureLimit = 4096;

// What an entry of a server folder is to a publish, by its name and kind, in this order.
enum class EntryRole {
    Temporary,      // a temporary file of a write (TemporaryName of AtomicFile.h), whatever its kind
    Folder,         // a folder: the other server folder, or the maker's own
    SideFile,       // NAME.minisig, the catalogue, the key list and its kept versions, NAME.new: what
                    // stands beside the programs
    NotRegular,     // a symbolic link, FIFO, device, socket: no program, skipped
    Hidden,         // a name that starts with '.': skipped
    UnlistableName, // a name a catalogue cannot hold (a tab or a line end): skipped
    Program,        // a program: signed, listed and offered to updaters
};
EntryRole RoleOf(std::string_view name, FileKind kind);
// Whether name is a program's name: the only names a catalogue may list.
bool ProgramName(std::string_view name);

} // namespace platform
