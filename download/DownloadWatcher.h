#pragma once
// Whatever shows a running download to the user: the download window when there is one, a line on
// the terminal for a run without window. The run tells its watcher, for each file in turn, that the
// file begins, how its body comes in, and how the file ended, with the message the user must read;
// the watcher shows it in its own way and starts nothing. A watcher that can be closed asks for a
// cancel itself (CancelDownload).
#include "download/DownloadJob.h"

#include <cstdint>
#include <string>

class DownloadWatcher {
public:
    virtual ~DownloadWatcher() = default;

    // Where a file the run was given is written: the name as given, unless the watcher keeps its
    // downloads below a folder of its own.
    virtual std::string Destination(const std::string& file) const { return file; }
    // A file begins: first the decision, then perhaps its body.
    virtual void Watch(const std::string& file, const std::string& url) = 0;
    // The body's work: its expected size (-1: unknown), the bytes so far, and its end; a check
    // follows when checkFollows (the file is not in place until FileEnded).
    virtual void BodyBegins(std::int64_t expected) = 0;
    virtual void BodyProgress(std::int64_t count) = 0;
    virtual void BodyEnded(bool checkFollows) = 0;
    // The file has ended and is let go. told is what the user must read about it (empty: nothing);
    // a watcher may wait there until the user has read it. why is the reason of a file that did not
    // end whole in a few words, for a summary of the run (DownloadJob::Ending::Reason), also when
    // nothing is told.
    virtual void FileEnded(const std::string& file, DownloadJob::Result outcome, const std::string& told,
                           const std::string& why) = 0;
};
