#pragma once
// The watcher of a download without window (--update), on standard error. On a terminal each
// file's body is one line redrawn in place ('\r') as it comes in: the name, a bar, the percentage
// and the bytes so far. Whatever the output is, each file ends with one plain line:
//   Vokta.exe: 3.1 MB, installed
//   Vokta.exe: current
//   Vokta.exe: failed: <what the user is told>
//   Vokta.exe: cancelled
#include "download/DownloadWatcher.h"

#include <cstdint>
#include <ostream>
#include <string>

class TerminalProgress : public DownloadWatcher {
public:
    // terminal: out is a terminal, where the line of the body is redrawn.
    TerminalProgress(std::ostream& out, bool terminal);

    void Watch(const std::string& file, const std::string& url) override;
    void BodyBegins(std::int64_t expected) override;
    void BodyProgress(std::int64_t count) override;
    void BodyEnded(bool checkFollows) override;
    void FileEnded(const std::string& file, DownloadJob::Result outcome, const std::string& told,
                   const std::string& why) override;

private:
    void Draw(const std::string& line);

    std::ostream& m_out;
    bool m_terminal;
    std::string m_file;
    std::int64_t m_expected = -1;
    std::int64_t m_received = 0;
    std::string m_drawn; // the line on screen now, to be written over
};

// A count of bytes as people read it: "512 bytes", "12.3 kB", "3.1 MB", "1.2 GB" (powers of 1000).
std::string ByteCount(std::int64_t bytes);
// The redrawn line of a body: "Vokta.exe  [#########-----------]  45%  1.4 MB of 3.1 MB", or
// without a known size "Vokta.exe  1.4 MB".
std::string ProgressLine(const std::string& file, std::int64_t received, std::int64_t expected);
