#pragma once
// What the last refresh of a server folder found: a usable catalogue, or none. Kept in the
// settings (section CATALOGUES, one key per folder URL, written as ExactSettingsKey writes it,
// the value "catalogue" or "none") so that the next start knows whether to wait for the catalogue
// before asking by HEAD. Only the order of the requests hangs on it, never what is trusted: a
// folder recorded without one is still asked for its catalogue, and a usable one still wins.
#include <string>

enum class CatalogueFound { Unknown, Usable, None };

// What was recorded for folderUrl (ending in '/'); Unknown when nothing (or something else) is.
CatalogueFound LastCatalogueFound(const std::string& folderUrl);
// Records what a refresh found and saves it (a merge save) when it differs from the record, so a
// start that is killed later still leaves it behind. Without an open settings file nothing is kept.
void RecordCatalogueFound(const std::string& folderUrl, bool usable);
