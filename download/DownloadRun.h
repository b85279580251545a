#pragma once
// One download the user asked for: a single file, a batch, or one transfer of a fixed URL; its
// files one DownloadJob after the other, each shown by the run's watcher (the download window, or a
// terminal's line). The download unit owns the run from its start until the event loop's next turn
// after its end.
//
// A file that failed because the server did not answer ends the run: the files after it are not
// begun, as the server would not answer them either.
//
// The run holds what it decides with: its server folder (read once when it starts) and that
// folder's accepted catalogue, which judges a listed file only while it has not expired; a file
// it does not list, or any file once it has expired, goes the per-file way (HEADs, signature).
#include "download/CatalogueFetch.h"
#include "download/DownloadJob.h"
#include "download/DownloadWatcher.h"
#include "platform/HttpClient.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DownloadRun {
public:
    struct Plan {
        std::vector<std::string> Files;
        std::string Folder;   // the server folder, read once when the download starts
        std::string FixedUrl; // one transfer of this URL, with no decision first
        std::string Query;    // the run's snapshot ("?slot=N"), beside every folder file's URL
        bool Batch = false;
        bool Terminate = false;
        bool Launch = false;
        bool Forced = false; // "-f" on the command line
        std::optional<AcceptedCatalogue> Catalogue;
        std::function<void(bool succeeded)> OnDone;
        // The watcher of the files' progress and ends, asked for when a file begins or ends (the
        // download window is made on first need).
        std::function<DownloadWatcher&()> Watcher;
    };
    // onComplete runs once, when the last file has ended and every message was answered; the run
    // must outlive that call (its owner releases it on a later turn of the event loop).
    DownloadRun(platform::HttpClient& client, Plan plan, std::function<void(DownloadRun& run)> onComplete);

    void Start();
    // Cancels the file in progress; a batch stops as a whole. Quietly: no message at all.
    void Cancel(bool quietly);
    // Whether the run may still replace file (compared by bare name).
    bool MayReplace(const std::string& file) const;
    // Whether every file is in place or was current; read once the run is complete.
    bool Succeeded() const { return !m_failed; }
    const Plan& Planned() const { return m_plan; }

private:
    void StartNext();
    void Begin(const std::string& file, const std::string& url);
    std::optional<platform::CatalogueEntry> ListedEntry(const std::string& file);
    void JobEnded(const DownloadJob::Ending& ending);

    platform::HttpClient& m_client;
    Plan m_plan;
    std::function<void(DownloadRun&)> m_onComplete;
    std::size_t m_next = 0;
    std::string m_current;
    std::unique_ptr<DownloadJob> m_job;
    // Jobs that have ended: the last may still be on the stack that reported its end.
    std::vector<std::unique_ptr<DownloadJob>> m_finishedJobs;
    bool m_failed = false;
    bool m_quiet = false;
};
