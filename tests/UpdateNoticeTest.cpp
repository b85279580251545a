// The notice after an unattended update: what was installed, and what failed and why.
#include "app/UpdateNotice.h"

#include "app/TerminalProgress.h"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using Result = DownloadJob::Result;

// Each case pairs a list of outcomes with the notice expected for it; a null Summary means
// UpdateNoticeText must return no notice at all.
TEST(UpdateNotice, NamesWhatWasInstalledAndWhatFailedWithItsReason) {
    const std::string longReason =
        "cannot write /home/kari/.local/share/Kveldor/programs/Vokta.exe.part: " + std::string(29, 'x') +
        "ø and more";
    const struct {
        const char* Case;
        std::vector<UpdateOutcome> Outcomes;
        const char* Summary; // nullptr: no notice
        const char* Body;
    } cases[] = {
        {"installed",
         {{"Vokta", Result::Installed, ""}, {"Dunka", Result::Installed, ""}},
         "Kveldor programs updated",
         "Updated: Vokta, Dunka"},
        {"failed",
         {{"Skrivo", Result::Failed, "does not match the catalogue"},
          {"Spora", Result::Failed, "the server answered HTTP 404"}},
         "Kveldor programs could not be updated",
         "Skrivo: does not match the catalogue\nSpora: the server answered HTTP 404"},
        {"mixed, current ones not named",
         {{"Vokta", Result::Installed, ""},
          {"Regna", Result::Current, ""},
          {"Skrivo", Result::Failed, "does not match the catalogue"},
          {"Dunka", Result::Installed, ""}},
         "Kveldor programs updated, some failed",
         "Updated: Vokta, Dunka\nSkrivo: does not match the catalogue"},
        {"nothing installed, nothing failed", {{"Regna", Result::Current, ""}}, nullptr, ""},
        {"nothing asked for", {}, nullptr, ""},
        {"interrupted: the cancelled file is not named",
         {{"Vokta", Result::Installed, ""}, {"Linor", Result::Cancelled, "cancelled"}},
         "Kveldor programs updated",
         "Updated: Vokta"},
        {"a reason of many lines, or none",
         {{"Vokta", Result::Failed, "the server is too slow\n(libcurl: Operation too slow)"},
          {"Dunka", Result::Failed, ""}},
         "Kveldor programs could not be updated",
         "Vokta: the server is too slow\nDunka: failed"},
        // Cut after its 100th character, a two-byte one: never inside it, as the bus takes valid
        // UTF-8 alone.
        {"a long reason",
         {{"Vokta", Result::Failed, longReason}},
         "Kveldor programs could not be updated",
         "Vokta: cannot write /home/kari/.local/share/Kveldor/programs/Vokta.exe.part: "
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxø…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const std::optional<NoticeText> text = UpdateNoticeText(c.Outcomes);
        if (c.Summary == nullptr) {
            // gtest streams the message only when the expectation fails, that is only when a
            // notice came back, so text is never dereferenced empty.
            EXPECT_FALSE(text) << text->Summary;
            continue;
        }
        // ASSERT ends the whole test on a missing notice, skipping the remaining cases, rather
        // than dereferencing an empty optional below.
        ASSERT_TRUE(text);
        EXPECT_EQ(text->Summary, c.Summary);
        EXPECT_EQ(text->Body, c.Body);
    }
}

// The run's watcher still shows every file; the notice's names are the catalogue's captions.
TEST(UpdateNotice, TheOutcomesAreCollectedWhileTheTerminalShowsTheRun) {
    std::ostringstream shown;
    TerminalProgress progress(shown, false);
    // The collector wraps the terminal progress and is driven through its DownloadWatcher base, as
    // the download code would drive it; the terminal output below shows that each call is passed
    // on.
    UpdateOutcomes outcomes(progress);
    DownloadWatcher& watcher = outcomes;
    // The first file goes Watch, body begin, progress, end, then FileEnded; the second goes
    // straight from Watch to FileEnded with no body.
    watcher.Watch("Ledv11.exe", "http://mirror.example/ftp/64/Ledv11.exe");
    watcher.BodyBegins(2000);
    watcher.BodyProgress(2000);
    watcher.BodyEnded(false);
    // The third argument is the text the terminal prints and the fourth is the reason the notice
    // keeps; the failed file below uses two different texts to show which one goes where.
    watcher.FileEnded("Ledv11.exe", Result::Installed, "", "");
    watcher.Watch("extra.exe", "http://mirror.example/ftp/64/extra.exe");
    watcher.FileEnded("extra.exe", Result::Failed,
                      "Error downloading: http://mirror.example/ftp/64/extra.exe to extra.exe",
                      "the server answered HTTP 404");

    // 2000 body bytes are printed as "2.0 kB".
    EXPECT_EQ(shown.str(),
              "Ledv11.exe: 2.0 kB, installed\n"
              "extra.exe: failed: Error downloading: http://mirror.example/ftp/64/extra.exe to extra.exe\n");
    ASSERT_EQ(outcomes.Outcomes().size(), 2u);
    // A listed file's caption is looked up in the catalogue by its file name, and a file the
    // catalogue does not list keeps its file name.
    EXPECT_EQ(outcomes.Outcomes()[0].Caption, "Ledvik 11 Norsk");
    EXPECT_EQ(outcomes.Outcomes()[0].Outcome, Result::Installed);
    EXPECT_EQ(outcomes.Outcomes()[1].Caption, "extra.exe") << "a file the catalogue does not list";
    EXPECT_EQ(outcomes.Outcomes()[1].Why, "the server answered HTTP 404");
}

} // namespace
