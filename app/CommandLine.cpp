#include "app/CommandLine.h"

#include "app/ProgramsFolder.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"

namespace {

const char* const VersionLine = "hentraEn 11.46/64-3069 (15.04.2024)";

void WriteUsage(std::ostream& out) {
    const std::string settings = platform::AppDataFolder() + "/Kveldor/etc/kveldor.ini";
    const std::string programs = platform::AppDataFolder() + "/Kveldor/programs/";
    const bool installed = platform::FileExists(InstalledMenuEntry(platform::ExecutableFolder()));
    out << "Usage: hentraEn [NAME [-f]] [--debug] [-install] [--user NAME]\n"
           "       hentraEn --help | --version\n"
           "\n"
           "The program updater of the Kveldor suite. Without NAME it shows the Kveldor programs\n"
           "and whether each is missing, current or older than the copy on the download server.\n"
           "\n"
           "  NAME         download NAME into the working folder when it differs from the\n"
           "               server's copy, start it and exit (any first argument but --help and\n"
           "               --version is taken as NAME, even one that begins with '-')\n"
           "  -f           as second argument: download NAME even when it is current\n"
           "  --debug      log more (the login line) in the session log\n"
           "  -install     create the suite's data folders and record them in the settings\n"
           "  --user NAME  the user name the suite's programs record\n"
           "  --help       show this text and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Exit status: 0 when NAME was downloaded or already current (without NAME, after a close);\n"
           "1 when NAME could not be downloaded, or the program was ended before NAME was in\n"
           "place (the old file is then unchanged).\n"
           "\n"
           "Settings: kveldor.ini in the working folder when it holds one, else\n"
           "  "
        << settings
        << "\n"
           "  ($APPDATA, else $XDG_DATA_HOME, else ~/.local/share, then /Kveldor/etc/kveldor.ini).\n"
           "The download server is DownloadServer= in its [STANDARD] section.\n"
           "\n"
           "Programs: an installed copy (bin/hentraEn of a prefix such as /usr or ~/.local, with\n"
           "its menu entry in the prefix's share/applications/) started without NAME lists,\n"
           "downloads and starts the programs in the user's programs folder\n"
           "  "
        << programs
        << "\n"
           "  (programs_folder= in the [FOLDERS] section of the settings moves it);\n"
           "started with NAME it uses the working folder. A copy that is not installed lists the\n"
           "programs beside itself and downloads into the working folder. This copy is "
        << (installed ? "installed" : "not installed") << ".\n";
}

} // namespace

bool AnswerInformationRequest(const std::vector<std::string>& arguments, std::ostream& out) {
    if (arguments.empty()) return false;
    if (arguments.front() == "--help") {
        WriteUsage(out);
        return true;
    }
    if (arguments.front() == "--version") {
        out << VersionLine << '\n';
        return true;
    }
    return false;
}
