#pragma once
// The download unit: where the download server is, the freshness test, the status refresh and
// the download procedure. The unit owns the program's only HTTP client and at most one running
// download (one file, or a batch of them), which the download window watches. Nothing here waits:
// each call starts its work and returns, and reports its end through the callback it was given.
//
//   DownloadProgram ─► a run ─► DownloadJob per file ─► asking ─► transferring ─► checking ─► in place
//                         │            │ progress, end                                       │
//                         │            └──────────────► download window (watches; close = cancel)
//                         └─ on each job's end: the message (modal, the file let go), the start,
//                            the next file of a batch, the end callback, the exit when asked
//
// One snapshot per run. Every request for a server folder's files (the catalogue and its
// signature, each HEAD, each program's GET and .minisig) carries the query "?slot=N", N being the
// minutes since the epoch divided by 5 (SnapshotSlotSeconds): a cache that ignores "no-cache"
// then answers from a copy at most one slot old, and still serves every updater of a slot from
// one request to the server. The unit keeps the slot it took last and when: each refresh takes a
// new one, and a download keeps the last one while it is at most one slot old, else takes a new
// one. So a start-up download (its refresh and its download), --status, --update, and a window's
// refresh with the downloads started from what it showed each see one snapshot, and a window left
// open for hours never pins an old one. A run forced by "-f" on the command line asks the server
// itself: its query also carries a "fresh=" no cache has seen (the same for all its requests). A
// retry past caches puts its own "fresh=" beside the slot. A URL given to DownloadToFile carries
// the slot only when it names a file right in one of the server's folders (the download window's
// repeat); any other is asked for as given. The query is never part of a file's name: signed
// names, the part's record, the settings' keys, messages and the log lines that name a file all
// use the URL without it.
#include "download/DownloadWatcher.h"
#include "download/StatusRefresh.h"
#include "platform/HttpClient.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The download server ("DownloadServer": scheme://host[:port]) and the maker's web site
// ("MakerWebSite"), from section STANDARD of the settings; the build's defaults otherwise.
extern std::string DownloadServer;
extern std::string MakerWebSite;
// The 32-bit and 64-bit program folders of the server, each ending in "/".
extern std::string URL32;
extern std::string URL64;
// The folder in use; starts as URL64, changed only by the 32/64-bit choice.
extern std::string BaseURL;
// How long a request may wait for its next byte (15000 ms).
extern int DownloadReadTimeout;
// The most a body of no announced length may be, in MB ("MaxDownloadMB" in STANDARD; 4096).
extern int MaxDownloadMB;

// Unit start, after the settings store: reads the two settings, BaseURL becomes URL64.
void StartDownloadUnit();
// Unit stop: a running download is dropped (nothing shown), then the client.
void StopDownloadUnit();

// The program's only HTTP client, made on first need. A server that did not answer stays marked
// silent in it for the rest of the run (HttpClient::Silent), until the user acts
// (HttpClient::ForgetSilentServers).
platform::HttpClient& DownloadClient();

// The length of a snapshot slot.
constexpr std::int64_t SnapshotSlotSeconds = 5 * 60;

// The URL of a file in a server folder (ending in "/"): the file's bare name percent-encoded as
// one path segment. Every request made from a name goes through it.
std::string FileURL(const std::string& folder, const std::string& name);

// An http or https origin without path, query or user part ("http://host:8080"); the text without
// a trailing '/'. Empty when the text is not one.
std::string CheckedOrigin(const std::string& text);

// The refresh of a server folder (ending in '/'): its signed catalogue, in one round trip (with
// trusted keys, beside the folder's key list, which is settled first: KeyListFetch.h); when it
// is usable every present file it lists is answered from it, and downloads from the folder are
// checked against it until the next refresh or its expiry; a file it does not list, and every file
// of a folder without a usable catalogue, is asked by HEAD (AskServerCopy). The HEADs follow the
// catalogue, or go out with it when the folder's last refresh found no usable one (CatalogueRecord,
// which each refresh that reached the server brings up to date). onNotice tells what the user
// should know about the catalogue ("" when all is well). Each answer is logged as "Status FILE: " +
// StatusText. Dropping the result drops the questions still open.
std::unique_ptr<StatusRefresh> RefreshFolder(const std::string& folder,
                                             const std::vector<std::string>& localFiles,
                                             StatusRefresh::OnAnswer onAnswer,
                                             std::function<void(const std::string&)> onNotice,
                                             StatusRefresh::OnEnd onEnd);

// A status answer as the session log records it: "New version!", "Updated", or "unknown (why)".
std::string StatusText(const StatusAnswer& answer);

// The message a download action gets while another download runs, and the one a cancelled batch
// ends with.
extern const char* const DownloadAlreadyRunning;
extern const char* const DownloadCancelled;

// True from the start of a download (its first request) to its end (its last message answered).
bool DownloadRunning();
// True while the running download may still replace file (a bare name in the working folder).
bool DownloadMayReplace(const std::string& file);
// Told true when a download starts and false when it has ended (one watcher: the main window).
void WatchDownloadRunning(std::function<void(bool running)> watcher);

// Called once when a download has ended; true when every file is in place or was current.
using DownloadDone = std::function<void(bool succeeded)>;

// Fetches file (a local name; its bare name is taken from BaseURL) when it is missing, its size
// differs from the server's, "-f" is the second argument, or the server's copy is newer; then
// launches it when there is a file to launch, and asks the program to end, as asked (status 1
// after a failure, else 0). A failure is shown to the user. A bare name that is empty, "." or
// ".." is refused before any request. While another download runs, the user is told so and
// nothing else happens.
void DownloadProgram(const std::string& file, bool terminate, bool launch, DownloadDone onDone = {});
// Every file in turn from the folder in use when called, as one download: nothing launched; a
// failure is shown and the next file follows, but a server that did not answer ends the batch at
// its first message; a cancel stops the whole batch with one message.
void DownloadPrograms(const std::vector<std::string>& files, DownloadDone onDone = {});
// Every file in turn from the folder in use when called, as one download that watcher shows (it
// must outlive the download): nothing launched and nothing forced, whatever the command line says;
// a failure is told to the watcher and the next file follows (none after a server that did not
// answer); a cancel stops the whole batch.
void DownloadFiles(const std::vector<std::string>& files, DownloadWatcher& watcher, DownloadDone onDone);
// Fetches url into file through file + ".part", at once; onDone(true) when the new file took the
// old one's place.
void DownloadToFile(const std::string& file, const std::string& url, DownloadDone onDone = {});
// Cancels the running download; quietly: no message (the program is closing).
void CancelDownload(bool quietly);
