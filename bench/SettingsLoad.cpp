// What a program of the suite does with its settings file, as bench/settings.sh measures it: open
// the file with the store (load and stamp), look up every key of [STANDARD], with "save" save it,
// close. Usage: SettingsLoad open|save FILE. Exits 1 when a key is not found again or the save fails.
#include "platform/IniFile.h"
#include "runtime/textfil.h"
#include "runtime/vt_reg.h"

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 3 || (argv[1] != std::string_view("open") && argv[1] != std::string_view("save"))) {
        std::fprintf(stderr, "usage: %s open|save FILE\n", argv[0]);
        return 2;
    }
    LogProc = [](const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return 0;
    };
    OpenSettings(argv[2]);
    std::size_t found = 0;
    const auto entries = SettingsFile->Entries("STANDARD");
    for (const auto& [key, value] : entries)
        if (SettingsFile->Read("STANDARD", key) == value) ++found;
    const bool saved = argv[1] == std::string_view("open") || SaveSettings();
    CloseSettings();
    if (found != entries.size() || !saved) {
        std::fprintf(stderr, "%zu of %zu keys found; saved: %d\n", found, entries.size(), saved);
        return 1;
    }
    return 0;
}
