/*
 * Sorts a server folder's entries into roles by name and kind; the checks run in a fixed order and
 * the first match wins, and ProgramName reuses the same order for catalogue names.
 */
#include "platform/MirrorRules.h"

#include "platform/AtomicFile.h"
#include "platform/FolderFiles.h"
#include "platform/KeyListFile.h"
#include "platform/ServerCatalogue.h"

namespace platform {

EntryRole RoleOf(std::string_view name, FileKind kind) {
    if (TemporaryName(name)) return EntryRole::Temporary;
    if (kind == FileKind::Folder) return EntryRole::Folder;
    // Side files are matched by name before the kind check, so a symbolic link named NAME.minisig
    // counts as a SideFile.
    if (name.ends_with(".minisig") || name == CatalogueFileName || KeyListName(name) ||
        name.ends_with(".new"))
        return EntryRole::SideFile;
    if (kind != FileKind::Regular) return EntryRole::NotRegular;
    if (name.starts_with('.')) return EntryRole::Hidden;
    if (!CatalogueName(name)) return EntryRole::UnlistableName;
    return EntryRole::Program;
}

bool ProgramName(std::string_view name) {
    return RoleOf(name, FileKind::Regular) == EntryRole::Program;
}

} // namespace platform
