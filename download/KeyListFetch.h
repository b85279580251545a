#pragma once
// Settles a server folder's keys for this run: asks for its keys.txt and keys.txt.minisig at once,
// and when this computer is more than one version behind, for the versions in between
// (keys.K.txt with their signatures, all at once: one round trip more); follows the chain
// (KeyChain.h), records a newer list in the settings before anything is judged under it, and
// remembers what it found for the run (FolderKeys.h).
//
// What the server can do, and what comes of it:
// - no keys.txt (404, or any other error status): a folder whose list was never accepted is signed
//   by the trusted keys, as before there were lists; one whose list was accepted keeps it (never
//   back to the trusted keys, which would undo a revocation), and the session log says so;
// - a newer list that follows: recorded, then it signs; one that cannot be recorded is not used,
//   and nothing of the folder is accepted this run;
// - the accepted version byte for byte: nothing changes;
// - an older version, another text under the accepted version, a link not signed by a root of the
//   version before, a link missing or broken: refused and told; the accepted list still signs (with
//   none accepted, nothing of the folder is accepted this run);
// - a newest version that expired: refused and told, and nothing of the folder is accepted this run
//   (a frozen list must not keep a withdrawn key alive).
// What a stale cache can explain (an older list, a text and a signature of two publishes) is asked
// once more past every cache before it counts. A server that did not answer at all leaves nothing
// remembered: the next question for the folder asks again.
#include "platform/HttpClient.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct KeyChainVerdict;
struct KeyListRecord;

class KeyListFetch {
public:
    // folderUrl ends in '/'; query ("" or the run's "?slot=N") goes beside every request; onSettled
    // runs once, from the event loop, with what the user should hear of the folder's list (""
    // when all is well). Destroying the fetch drops what it still asks.
    KeyListFetch(platform::HttpClient& client, const std::string& folderUrl, std::string query,
                 std::function<void(const std::string& notice)> onSettled);
    ~KeyListFetch();
    KeyListFetch(const KeyListFetch&) = delete;
    KeyListFetch& operator=(const KeyListFetch&) = delete;

private:
    // A list and its signature, asked for together.
    struct Pair {
        platform::HttpClient::RequestId TextRequest = 0;
        platform::HttpClient::RequestId SignatureRequest = 0;
        std::optional<platform::HttpOutcome> Text;
        std::optional<platform::HttpOutcome> Signature;
        std::string TextBytes;
        std::string SignatureBytes;
        bool Answered() const { return Text && Signature; }
    };

    void AskNewest(const std::string& query);
    void Ask(Pair& pair, const std::string& name);
    void Answered();
    void NewestAnswered();
    void Follow();
    void Settle(const KeyChainVerdict& verdict, const KeyListRecord& record);
    void SettleWithoutList(const KeyListRecord& record);
    void Finish();
    void Drop(Pair& pair);

    platform::HttpClient& m_client;
    std::string m_folderUrl;
    std::string m_folderPath; // "ftp/64/"
    std::string m_runQuery;
    std::string m_query; // of the requests being asked: the run's, or one no cache has seen
    std::function<void(const std::string&)> m_onSettled;
    std::unique_ptr<Pair> m_newest;
    std::map<std::int64_t, std::unique_ptr<Pair>> m_archived;
    bool m_askedPastCaches = false;
};
