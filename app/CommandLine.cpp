/*
 * Turns the program's arguments into a CommandLineRequest and answers --help and --version.
 * ReadCommandLine returns the default Window request unless the first argument exactly matches one
 * of six options. In that case it reads every argument strictly, collects NAMEs and flags, and
 * then checks the combination in a fixed order, so the first broken rule supplies the message.
 * AnswerInformationRequest uses ReadCommandLine only to recognise Help or Version, then writes the
 * usage text or the version line. WriteUsage fills in the settings and programs paths and whether
 * this copy counts as installed.
 */
#include "app/CommandLine.h"

#include "app/ProgramsFolder.h"
#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Url.h"

#include <algorithm>

namespace {

// The exact text --version prints, followed by a newline.
const char* const VersionLine = "hentraEn 11.46/64-3069 (15.04.2024)";

void WriteUsage(std::ostream& out) {
    // Both paths are built from platform::AppDataFolder(), so the usage shows the folders of this
    // user and environment.
    const std::string settings = platform::AppDataFolder() + "/Kveldor/etc/kveldor.ini";
    const std::string programs = platform::AppDataFolder() + "/Kveldor/programs/";
    // The copy counts as installed when the menu entry that InstalledMenuEntry derives from the
    // executable's folder exists. Only the last sentence of the usage uses this.
    const bool installed = platform::FileExists(InstalledMenuEntry(platform::ExecutableFolder()));
    out << "Usage: hentraEn [NAME [-f]] [--debug] [-install] [--user NAME]\n"
           "       hentraEn --status [--json] [--notify]\n"
           "       hentraEn --update [--notify] [NAME...]\n"
           "       hentraEn --help | --version\n"
           "\n"
           "The program updater of the Kveldor suite. Without NAME it shows the Kveldor programs\n"
           "and whether each is missing, current or older than the copy on the download server.\n"
           "\n"
           "  NAME         download NAME into the working folder when it differs from the\n"
           "               server's copy, start it and exit (any first argument but --status,\n"
           "               --json, --notify, --update, --help and --version is taken as NAME,\n"
           "               even one that begins with '-')\n"
           "  -f           as second argument: download NAME even when it is current\n"
           "  --status     without a window: ask the server about the seventeen programs and\n"
           "               print one line each, fields separated by tabs: FILE, CAPTION, STATUS\n"
           "               (Not downloaded, Updated, New version!, unknown), LOCAL_SIZE,\n"
           "               LOCAL_TIME, SERVER_SIZE, SERVER_TIME (bytes; UTC times as\n"
           "               2024-04-15T13:45:00Z; - when not known)\n"
           "  --json       with --status: one JSON document instead of the lines\n"
           "  --notify     with --status: a desktop notice naming the present programs whose new\n"
           "               version no notice has named yet, and once a week those still waiting\n"
           "               (its Open button starts the window); what the daily check runs.\n"
           "               With --update: a desktop notice naming what was installed, and what\n"
           "               failed and why. No notice when there is nothing to tell or the server\n"
           "               could not be asked; the exit status is the same with or without it\n"
           "  --update     without a window: download every present program that has a new\n"
           "               version, or only each NAME given (also one not here yet), into the\n"
           "               programs folder, with every check the window makes; progress on\n"
           "               standard error; nothing is started\n"
           "  --debug      log more (the login line) in the session log\n"
           "  -install     create the suite's data folders and record them in the settings\n"
           "  --user NAME  the user name the suite's programs record\n"
           "  --help       show this text and exit\n"
           "  --version    show the version and exit\n"
           "\n"
           "Exit status: 0 when NAME was downloaded or already current (without NAME, after a close);\n"
           "1 when NAME could not be downloaded, or the program was ended before NAME was in\n"
           "place (the old file is then unchanged).\n"
           "With --status: 0 when no present program has a new version, 10 when one has, 1 when\n"
           "the server could not be asked at all. With --update: 0 when everything asked for is\n"
           "current afterwards, 1 when a file failed or the run was interrupted (SIGINT,\n"
           "SIGTERM). 2 for a wrong command line. A notice that could not be posted (--notify)\n"
           "is told on standard error and leaves the status as it is.\n"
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
           "programs beside itself and downloads into the working folder. --status and --update\n"
           "read, and --update downloads into, the programs folder of an installed copy, or the\n"
           "folder beside a copy that is not installed. This copy is "
        << (installed ? "installed" : "not installed") << ".\n";
}

} // namespace

namespace {

// Only exact matches count, so "-h" or "--status=x" as the first argument makes the whole command
// line a Window request.
bool StartsOptions(const std::string& argument) {
    static const char* const Ours[] = {"--help", "--version", "--status", "--json", "--notify", "--update"};
    return std::ranges::find(Ours, argument) != std::end(Ours);
}

// Builds a Wrong request carrying the message for standard error. Json, Notify and Names keep
// their defaults.
CommandLineRequest Wrong(std::string problem) {
    CommandLineRequest request;
    request.What = CommandLineRequest::Kind::Wrong;
    request.Problem = std::move(problem);
    return request;
}

} // namespace

CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments) {
    using Kind = CommandLineRequest::Kind;
    CommandLineRequest request;
    // With no arguments, or a first argument that is not one of ours (such as "--debug" or
    // "Vokta.exe"), this returns the default Window request with Names left empty.
    if (arguments.empty() || !StartsOptions(arguments.front())) return request;
    // The usage and the version are answered whatever follows.
    if (arguments.front() == "--help") return {Kind::Help, false, false, {}, {}};
    if (arguments.front() == "--version") return {Kind::Version, false, false, {}, {}};
    bool status = false, update = false, optionsEnded = false;
    // The loop starts at index 0, so the first argument is read again as the option it is.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Empty strings, arguments without a leading '-', a lone "-", and anything after "--" all
        // become NAMEs. This applies even after --status, which is rejected further down.
        if (optionsEnded || argument.empty() || argument.front() != '-' || argument == "-") {
            request.Names.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--status") {
            status = true;
        } else if (argument == "--update") {
            update = true;
        } else if (argument == "--json") {
            request.Json = true;
        } else if (argument == "--notify") {
            request.Notify = true;
        } else if (argument == "--user") {
            // --user consumes the next argument and stores nothing, even when that argument looks
            // like an option. For example, "--update --user --status" skips "--status". A --user
            // at the end is Wrong.
            if (++i == arguments.size()) return Wrong("--user needs a name");
        } else if (argument != "--debug" && argument != "-install") {
            return Wrong("unknown option " + argument);
        }
    }
    if (status && update) return Wrong("--status and --update go on their own");
    // Reaching this line means the first argument was --json or --notify. "--notify" alone gets
    // "needs --status or --update", while "--json" alone or "--notify --json" gets "needs
    // --status".
    if (!status && !update)
        return Wrong(arguments.front() + (arguments.front() == "--notify" && !request.Json
                                              ? " needs --status or --update"
                                              : " needs --status"));
    if (request.Json && !status) return Wrong("--json goes with --status only");
    // Only the first NAME is named in the message.
    if (status && !request.Names.empty()) return Wrong("--status takes no NAME: " + request.Names.front());
    // Only --update reaches this loop with NAMEs. Each NAME must contain no '/' and must pass
    // platform::NamesAFile. An empty Names list stands for every program with a new version.
    for (const std::string& name : request.Names)
        if (name.find('/') != std::string::npos || !platform::NamesAFile(name))
            return Wrong("a NAME of --update is a file name without a folder: '" + name + "'");
    request.What = status ? Kind::Status : Kind::Update;
    return request;
}

bool AnswerInformationRequest(const std::vector<std::string>& arguments, std::ostream& out) {
    // The full strict reading runs even though only Help and Version matter here. Every other
    // kind, Wrong included, returns false, writes nothing and leaves Problem unprinted.
    const CommandLineRequest request = ReadCommandLine(arguments);
    if (request.What == CommandLineRequest::Kind::Help) {
        WriteUsage(out);
        return true;
    }
    if (request.What == CommandLineRequest::Kind::Version) {
        out << VersionLine << '\n';
        return true;
    }
    return false;
}
