/*
 * Shows download progress on a terminal stream. Watch names the next file, BodyBegins and
 * BodyProgress redraw a single bar line through Draw, and FileEnded replaces that line with one
 * end line per file. ByteCount and ProgressLine only build text. m_drawn keeps the line last
 * drawn, so a redraw can skip an unchanged line and blank out the rest of a longer one. When the
 * stream is not a terminal, no bar is drawn and only the end lines appear.
 */
#include "app/TerminalProgress.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int BarWidth = 20;

} // namespace

std::string ByteCount(std::int64_t bytes) {
    // Below 1000 the exact count is shown, singular only for 1; larger counts use decimal units of
    // 1000.
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const Units[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 999.96 kB would round to "1000.0 kB": it is shown as the next unit.
    while (value >= 999.95 && unit + 1 < std::size(Units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, Units[unit]);
    return text;
}

std::string ProgressLine(const std::string& file, std::int64_t received, std::int64_t expected) {
    // An unknown or zero length gives no bar and no division, only the count so far.
    if (expected <= 0) return file + "  " + ByteCount(received);
    // The clamp keeps the bar whole when more arrives than expected. For 3,000 of 12,000 bytes the
    // result is 25%, so 5 of the 20 marks are filled.
    const std::int64_t percent = std::clamp<std::int64_t>(received * 100 / expected, 0, 100);
    const auto filled = static_cast<std::size_t>(percent * BarWidth / 100);
    char share[8];
    // %3d pads the share to three digits (" 25%"), so the line keeps its length as the number
    // grows.
    std::snprintf(share, sizeof share, "%3d%%", static_cast<int>(percent));
    return file + "  [" + std::string(filled, '#') + std::string(BarWidth - filled, '-') + "]  " + share + "  " +
           ByteCount(received) + " of " + ByteCount(expected);
}

TerminalProgress::TerminalProgress(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}

void TerminalProgress::Watch(const std::string& file, const std::string& /*url*/) {
    m_file = file;
    // -1 means the length is unknown until BodyBegins reports it.
    m_expected = -1;
    m_received = 0;
}

void TerminalProgress::BodyBegins(std::int64_t expected) {
    m_expected = expected;
    m_received = 0;
    Draw(ProgressLine(m_file, 0, expected));
}

void TerminalProgress::BodyProgress(std::int64_t count) {
    m_received = count;
    Draw(ProgressLine(m_file, count, m_expected));
}

// Nothing to draw here: the end line comes from FileEnded.
void TerminalProgress::BodyEnded(bool /*checkFollows*/) {}

void TerminalProgress::FileEnded(const std::string& file, DownloadJob::Result outcome,
                                 const std::string& told, const std::string& /*why*/) {
    // The end line takes the place of the bar.
    if (!m_drawn.empty()) {
        // Blanks the bar and returns to column 0, so the end line is not mixed with the bar's
        // leftovers.
        m_out << '\r' << std::string(m_drawn.size(), ' ') << '\r';
        m_drawn.clear();
    }
    m_out << file << ": ";
    switch (outcome) {
    // The size shown is the last count BodyProgress reported for this file.
    case DownloadJob::Result::Installed: m_out << ByteCount(m_received) << ", installed"; break;
    case DownloadJob::Result::Current: m_out << "current"; break;
    case DownloadJob::Result::Failed: m_out << "failed" << (told.empty() ? "" : ": " + told); break;
    case DownloadJob::Result::Cancelled: m_out << "cancelled"; break;
    }
    m_out << '\n' << std::flush;
}

// Written over what is on the line; nothing when the line would not change (progress comes every
// 40 ms, the percentage far less often).
void TerminalProgress::Draw(const std::string& line) {
    if (!m_terminal || line == m_drawn) return;
    // Spaces cover what a longer previous line leaves behind: 50 characters drawn, then 45, gives
    // 5 spaces.
    const std::size_t clear = m_drawn.size() > line.size() ? m_drawn.size() - line.size() : 0;
    m_out << '\r' << line << std::string(clear, ' ') << std::flush;
    m_drawn = line;
}
