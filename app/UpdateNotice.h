#pragma once
// The notice after an unattended update (--update --notify): what was installed, by caption, and
// what failed and why, one short line each. UpdateOutcomes collects each file's end from the run
// while the watcher it wraps shows the run as before.
#include "download/DownloadWatcher.h"

#include <optional>
#include <string>
#include <vector>

struct UpdateOutcome {
    std::string Caption; // the catalogue's caption; the file's name for a file it does not list
    DownloadJob::Result Outcome = DownloadJob::Result::Failed;
    std::string Why; // a failure's reason in a few words
};

struct NoticeText {
    std::string Summary;
    std::string Body; // lines separated by '\n'
};

// Hands everything on to shown (which must outlive it) and keeps each file's outcome.
class UpdateOutcomes : public DownloadWatcher {
public:
    explicit UpdateOutcomes(DownloadWatcher& shown) : m_shown(shown) {}

    std::string Destination(const std::string& file) const override { return m_shown.Destination(file); }
    void Watch(const std::string& file, const std::string& url) override { m_shown.Watch(file, url); }
    void BodyBegins(std::int64_t expected) override { m_shown.BodyBegins(expected); }
    void BodyProgress(std::int64_t count) override { m_shown.BodyProgress(count); }
    void BodyEnded(bool checkFollows) override { m_shown.BodyEnded(checkFollows); }
    void FileEnded(const std::string& file, DownloadJob::Result outcome, const std::string& told,
                   const std::string& why) override;

    const std::vector<UpdateOutcome>& Outcomes() const { return m_outcomes; }

private:
    DownloadWatcher& m_shown;
    std::vector<UpdateOutcome> m_outcomes;
};

// The notice of a run's outcomes, nullopt when nothing was installed and nothing failed (a
// current or cancelled file is not named). The summary is "Kveldor programs updated", "Kveldor
// programs updated, some failed" or "Kveldor programs could not be updated"; the body
// "Updated: Vokta, Dunka" when any was installed, then one line "Caption: reason" for each
// failure, the reason cut to its first line and to MaxReasonLength characters.
std::optional<NoticeText> UpdateNoticeText(const std::vector<UpdateOutcome>& outcomes);

constexpr std::size_t MaxReasonLength = 100;
