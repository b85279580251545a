// The progress of --update on standard error: a line redrawn in place on a terminal, and one plain
// line per file at its end whatever the output is.
#include "app/TerminalProgress.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using Result = DownloadJob::Result;

TEST(TerminalProgress, ByteCountsReadAsPeopleReadThem) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},         {1, "1 byte"},          {999, "999 bytes"},     {1000, "1.0 kB"},
        {12345, "12.3 kB"},     {999949, "999.9 kB"},   {999950, "1.0 MB"},     {3100000, "3.1 MB"},
        {2500000000, "2.5 GB"}, {7000000000000, "7.0 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ByteCount(bytes), text) << bytes;
}

TEST(TerminalProgress, TheBodysLineShowsTheShareDoneWhenTheSizeIsKnown) {
    const struct {
        std::int64_t received, expected;
        const char* line;
    } cases[] = {
        {0, 3100000, "Vokta.exe  [--------------------]    0%  0 bytes of 3.1 MB"},
        {1395000, 3100000, "Vokta.exe  [#########-----------]   45%  1.4 MB of 3.1 MB"},
        {3100000, 3100000, "Vokta.exe  [####################]  100%  3.1 MB of 3.1 MB"},
        // A server that sends more than it announced never draws past the end of the bar.
        {4000000, 3100000, "Vokta.exe  [####################]  100%  4.0 MB of 3.1 MB"},
        {1395000, -1, "Vokta.exe  1.4 MB"},
        {0, 0, "Vokta.exe  0 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine("Vokta.exe", c.received, c.expected), c.line) << c.received << " of " << c.expected;
}

// Two files through one watcher: one installed after its body, one current without a body.
std::string Watched(bool terminal, Result first, const std::string& told = {}) {
    std::ostringstream out;
    TerminalProgress progress(out, terminal);
    progress.Watch("Vokta.exe", "http://server/ftp/64/Vokta.exe");
    progress.BodyBegins(3100000);
    progress.BodyProgress(1000000);
    progress.BodyProgress(1000000); // the same line again: not drawn twice
    progress.BodyProgress(3100000);
    progress.BodyEnded(false);
    progress.FileEnded("Vokta.exe", first, told, "");
    progress.Watch("dunka.exe", "http://server/ftp/64/dunka.exe");
    progress.FileEnded("dunka.exe", Result::Current, "", "");
    return out.str();
}

TEST(TerminalProgress, EachFileEndsWithOnePlainLine) {
    const struct {
        Result outcome;
        std::string told;
        const char* line;
    } cases[] = {
        {Result::Installed, "", "Vokta.exe: 3.1 MB, installed\n"},
        {Result::Failed, "Error downloading: http://server/ftp/64/Vokta.exe: does not match the catalogue",
         "Vokta.exe: failed: Error downloading: http://server/ftp/64/Vokta.exe: does not match the catalogue\n"},
        {Result::Failed, "", "Vokta.exe: failed\n"},
        {Result::Cancelled, "", "Vokta.exe: cancelled\n"},
    };
    for (const auto& c : cases) {
        // Not a terminal: nothing but the end lines.
        EXPECT_EQ(Watched(false, c.outcome, c.told), std::string(c.line) + "dunka.exe: current\n");
    }
}

TEST(TerminalProgress, OnATerminalTheBodysLineIsRedrawnAndThenGivesWayToTheEndLine) {
    const std::string blank(std::string("Vokta.exe  [####################]  100%  3.1 MB of 3.1 MB").size(), ' ');
    EXPECT_EQ(Watched(true, Result::Installed),
              "\rVokta.exe  [--------------------]    0%  0 bytes of 3.1 MB"
              "\rVokta.exe  [######--------------]   32%  1.0 MB of 3.1 MB "
              "\rVokta.exe  [####################]  100%  3.1 MB of 3.1 MB"
              "\r" + blank + "\r"
              "Vokta.exe: 3.1 MB, installed\n"
              "dunka.exe: current\n");
}

// A shorter line written over a longer one leaves nothing of the longer behind.
TEST(TerminalProgress, AShorterLineWipesTheRestOfTheLongerOne) {
    std::ostringstream out;
    TerminalProgress progress(out, true);
    progress.Watch("a.exe", "http://server/ftp/64/a.exe");
    progress.BodyBegins(-1);
    progress.BodyProgress(1500000);
    progress.BodyProgress(999);
    EXPECT_EQ(out.str(), "\ra.exe  0 bytes\ra.exe  1.5 MB \ra.exe  999 bytes");
    progress.BodyProgress(5);
    EXPECT_EQ(out.str().substr(out.str().rfind('\r')), "\ra.exe  5 bytes  ");
}

} // namespace
