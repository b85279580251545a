// How the command line is read: a first argument of our own makes it one of options, read whole;
// anything else first is a file name for the window's start-up download.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

namespace {

using Kind = CommandLineRequest::Kind;

TEST(CommandLine, OptionsFirstAreReadWholeAndAnythingElseFirstIsAName) {
    const struct {
        std::vector<std::string> arguments;
        Kind kind;
        bool json = false;
        std::vector<std::string> names = {};
        bool notify = false;
    } cases[] = {
        {{}, Kind::Window},
        {{"dunka.exe", "-f"}, Kind::Window},
        // The first argument is a name even when it reads like an option of ours further on.
        {{"dunka.exe", "--status"}, Kind::Window},
        {{"--debug"}, Kind::Window},
        {{"-f"}, Kind::Window},
        {{"--help"}, Kind::Help},
        {{"--help", "--bogus"}, Kind::Help},
        {{"--version", "--debug"}, Kind::Version},
        {{"--status"}, Kind::Status},
        {{"--status", "--json"}, Kind::Status, true},
        {{"--json", "--status"}, Kind::Status, true},
        {{"--status", "--notify"}, Kind::Status, false, {}, true},
        {{"--notify", "--status", "--json"}, Kind::Status, true, {}, true},
        {{"--status", "--debug", "--user", "kari", "-install"}, Kind::Status},
        {{"--update"}, Kind::Update},
        {{"--update", "Vokta.exe", "dunka.exe"}, Kind::Update, false, {"Vokta.exe", "dunka.exe"}},
        {{"--update", "--debug", "Vokta.exe"}, Kind::Update, false, {"Vokta.exe"}},
        {{"--update", "--", "-odd.exe", "--status"}, Kind::Update, false, {"-odd.exe", "--status"}},
        {{"--update", "--notify"}, Kind::Update, false, {}, true},
        {{"--notify", "--update", "Vokta.exe"}, Kind::Update, false, {"Vokta.exe"}, true},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments)
            shown += argument + " ";
        SCOPED_TRACE(shown);
        const CommandLineRequest request = ReadCommandLine(c.arguments);
        EXPECT_EQ(request.What, c.kind) << request.Problem;
        EXPECT_EQ(request.Json, c.json);
        EXPECT_EQ(request.Names, c.names);
        EXPECT_EQ(request.Notify, c.notify);
        EXPECT_EQ(request.Problem, "");
    }
}

TEST(CommandLine, AWrongCommandLineSaysWhatIsWrong) {
    const struct {
        std::vector<std::string> arguments;
        const char* problem;
    } cases[] = {
        {{"--json"}, "--json needs --status"},
        {{"--update", "--json"}, "--json goes with --status only"},
        {{"--notify"}, "--notify needs --status or --update"},
        {{"--notify", "--json"}, "--notify needs --status"},
        {{"--status", "--bogus"}, "unknown option --bogus"},
        {{"--update", "-f"}, "unknown option -f"},
        {{"--status", "Vokta.exe"}, "--status takes no NAME: Vokta.exe"},
        {{"--status", "--update"}, "--status and --update go on their own"},
        {{"--status", "--user"}, "--user needs a name"},
        {{"--update", "ftp/Vokta.exe"},
         "a NAME of --update is a file name without a folder: 'ftp/Vokta.exe'"},
        {{"--update", ".."}, "a NAME of --update is a file name without a folder: '..'"},
        {{"--update", ""}, "a NAME of --update is a file name without a folder: ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const CommandLineRequest request = ReadCommandLine(c.arguments);
        EXPECT_EQ(request.What, Kind::Wrong);
        EXPECT_EQ(request.Problem, c.problem);
    }
}

} // namespace
