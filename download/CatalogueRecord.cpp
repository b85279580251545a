#include "download/CatalogueRecord.h"

#include "runtime/vt_reg.h"

namespace {

const char* const RecordSection = "CATALOGUES";
const char* const Usable = "catalogue";
const char* const None = "none";

} // namespace

CatalogueFound LastCatalogueFound(const std::string& folderUrl) {
    const SettingsSectionScope scope(RecordSection);
    const std::string value = ReadSettingString(ExactSettingsKey(folderUrl));
    if (value == Usable) return CatalogueFound::Usable;
    if (value == None) return CatalogueFound::None;
    return CatalogueFound::Unknown;
}

// Most refreshes find what the last one found: they write nothing.
void RecordCatalogueFound(const std::string& folderUrl, bool usable) {
    if (LastCatalogueFound(folderUrl) == (usable ? CatalogueFound::Usable : CatalogueFound::None)) return;
    {
        const SettingsSectionScope scope(RecordSection);
        WriteSettingString(ExactSettingsKey(folderUrl), usable ? Usable : None);
    }
    // A record that could not be saved costs the next start one round trip, nothing more: the
    // store has logged why.
    SaveSettings();
}
