/*
 * Turns the outcome of each file in a download run into the text of a desktop notice.
 * UpdateOutcomes records each ended file's caption, result and reason, then forwards the event to
 * the watcher it wraps. UpdateNoticeText then folds the list into a summary and a body.
 */
#include "app/UpdateNotice.h"

#include "app/Catalogue.h"

#include <algorithm>

namespace {

// A linear search of the catalogue by file name; a name it does not list is shown as given.
std::string CaptionOf(const std::string& file) {
    const auto row = std::ranges::find(Catalogue, file, &CatalogueRow::FileName);
    return row == Catalogue.end() ? file : std::string(row->Caption);
}

// One line of at most MaxReasonLength characters, never cut inside a UTF-8 character: the bus
// takes valid UTF-8 only.
std::string ShortReason(const std::string& why) {
    // Only the first line is kept. Lead bytes are counted and continuation bytes are skipped, so
    // the loop stops on the lead byte of the 101st character and the cut falls before it. A
    // 150-character ASCII line becomes its first 100 characters plus "…", while "é" counts once
    // for its two bytes.
    std::string line = why.substr(0, why.find('\n'));
    std::size_t characters = 0, at = 0;
    for (; at < line.size(); ++at) {
        const bool continuation = (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80;
        if (!continuation && ++characters > MaxReasonLength) break;
    }
    // An empty reason, or one that begins with a line break, becomes "failed".
    if (at == line.size()) return line.empty() ? "failed" : line;
    return line.substr(0, at) + "…";
}

} // namespace

void UpdateOutcomes::FileEnded(const std::string& file, DownloadJob::Result outcome, const std::string& told,
                               const std::string& why) {
    m_outcomes.push_back({CaptionOf(file), outcome, why});
    m_shown.FileEnded(file, outcome, told, why);
}

std::optional<NoticeText> UpdateNoticeText(const std::vector<UpdateOutcome>& outcomes) {
    std::string installed, failed;
    for (const UpdateOutcome& outcome : outcomes) {
        // Installed captions are joined with ", " on one line, each failure gets a line of its
        // own, and current or cancelled files add nothing.
        if (outcome.Outcome == DownloadJob::Result::Installed)
            installed += (installed.empty() ? "" : ", ") + outcome.Caption;
        else if (outcome.Outcome == DownloadJob::Result::Failed)
            failed += (failed.empty() ? "" : "\n") + outcome.Caption + ": " + ShortReason(outcome.Why);
    }
    if (installed.empty() && failed.empty()) return std::nullopt;
    if (installed.empty()) return NoticeText{"Kveldor programs could not be updated", failed};
    if (failed.empty()) return NoticeText{"Kveldor programs updated", "Updated: " + installed};
    return NoticeText{"Kveldor programs updated, some failed", "Updated: " + installed + "\n" + failed};
}
