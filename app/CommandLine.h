#pragma once
// What the command line asks for. A first argument of our own ("--help", "--version", "--status",
// "--json", "--notify", "--update") makes the command line one of options, read whole and strictly; any other
// first argument is a file name to download with the window (and "-f" after it forces it).
#include <ostream>
#include <string>
#include <vector>

struct CommandLineRequest {
    enum class Kind {
        Window,  // the window, with a start-up download when a NAME is first
        Help,    // the usage on standard output
        Version, // the version line on standard output
        Status,  // the statuses without a window
        Update,  // downloads without a window
        Wrong,   // a command line that asks for nothing we do
    };
    Kind What = Kind::Window;
    bool Json = false;              // --status --json
    bool Notify = false;            // --notify: a desktop notice of what is new, or of what --update did
    std::vector<std::string> Names; // --update NAME...; empty: every program with a new version
    std::string Problem;            // what is wrong with it (Wrong), for standard error
};

// Reads arguments (those after the program name). With options, "--debug", "-install" and
// "--user NAME" are taken as the shared runtime reads them, and "--" ends the options: every
// argument after it is a NAME. A NAME of --update is a bare file name.
CommandLineRequest ReadCommandLine(const std::vector<std::string>& arguments);

// True when arguments ask for the usage or the version; the answer is then written to out.
// Nothing else is touched: no settings, no display.
bool AnswerInformationRequest(const std::vector<std::string>& arguments, std::ostream& out);
