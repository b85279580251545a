#pragma once
// One round trip for a whole server folder: its catalogue and the catalogue's signature are asked
// for at once, and judged when both have answered (or, asked text first, when the text is not
// there: a missing catalogue needs no signature).
//
// Who controls what. The maker controls the signing key and the catalogue's contents. Whoever runs
// the mirror, or sits on the network between (plain http), controls every byte served: they can
// withhold files, serve old genuine files with their old genuine signatures, serve an old genuine
// catalogue, or none. The local clock is the user's; the maker's clock only sets the times inside
// what is signed. So nothing served is trusted for what it says but what a trusted key signed, and
// what was signed once is bounded by what was installed since:
// - a catalogue is used only when its signature verifies with a trusted key, names this folder,
//   has an expiry that has not passed (checked again at every use), and is not older than the last
//   catalogue accepted for this folder, whose time is recorded before it is used (a catalogue whose
//   time cannot be recorded is not used);
// - every file has one floor, the latest signing time installed for it by either path, recorded
//   before the file takes its place; the per-file path and the catalogue path both refuse anything
//   below it, so withholding the catalogue to fall back to HEADs and an old signed file rolls
//   nothing back;
// - a listed file's body is bounded by its listed size and must hash to the listed digest.
// Without trusted keys nothing is verified (the session log says so), but the expiry is still read
// from the signature's trusted comment, unverified: an expired or undated catalogue is not used.
//
// What the user sees. A catalogue the server does not have (404) leaves the statuses to the HEADs,
// silently unless one was accepted for this folder before ("no longer offers its catalogue": the
// mirror may be hiding a new release, a freeze); so does any other error status it answers with.
// A server that could not be asked at all (not reached, nothing in time) has said nothing of its
// catalogue: no notice. One that cannot be read, verified, is expired or is older than the last
// one accepted shows a notice above the rows; the statuses then come from HEADs, and every
// download is still checked against its own signature and the floor. A user who sees a notice for
// long should tell the maker; the maker publishes again (which signs a new catalogue with a new
// expiry).
//
// With trusted keys, the folder's key list (keys.txt and its signature) is asked for with the
// catalogue, in the same round trip, and settled before the catalogue is judged (KeyListFetch.h):
// the catalogue must be signed by a signing key of the folder's accepted list, or, for a folder
// without one, by a trusted key. What the user should hear of the list comes first in the notice,
// on a line of its own.
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KeyListFetch;

// A catalogue a refresh accepted, and the instant it stops vouching for anything.
struct AcceptedCatalogue {
    platform::ServerCatalogue Catalogue;
    std::int64_t Expires = 0; // seconds since the epoch
};

struct CatalogueResult {
    std::optional<AcceptedCatalogue> Catalogue; // set when usable
    std::string Notice;                         // for the user; empty when all is well
    // Why the server gave no answer at all to the catalogue's request (not reached, nothing in
    // time); empty when it answered, whatever it said.
    std::string Unanswered = {};
};

class CatalogueFetch {
public:
    // How the pair is asked for: both at once (one round trip for a folder that has a catalogue),
    // or the text first and its signature only once the text is there (a request fewer for a
    // folder that has none, where HEADs go out beside it and every connection counts). Asked once
    // more past every cache, both go at once.
    enum class Asking { Together, TextFirst };

    // folderUrl ends in '/'; query ("" or the run's "?slot=N") goes beside both requests' URLs;
    // onResult runs once, from the event loop.
    CatalogueFetch(std::shared_ptr<platform::HttpClient> client, const std::string& folderUrl,
                   std::function<void(const CatalogueResult&)> onResult, Asking asking = Asking::Together,
                   std::string query = {});
    ~CatalogueFetch();
    CatalogueFetch(const CatalogueFetch&) = delete;
    CatalogueFetch& operator=(const CatalogueFetch&) = delete;

private:
    // What the catalogue is worth: a judgement only, nothing recorded.
    struct Judgement {
        CatalogueResult Result;
        std::int64_t SignedAt = 0; // the catalogue's signing time, to record when it is used
        bool StaleCacheCouldExplain = false;
    };
    void Ask(const std::string& query, bool signatureToo);
    void AskSignature();
    // The GET of url (with the pair's query), its body collected into into.
    platform::HttpClient::GetRequest Request(const std::string& url, std::string& into) const;
    void Answered();
    Judgement Judge() const;
    Judgement JudgeSigned(platform::ServerCatalogue catalogue) const;
    Judgement JudgeUnverified(platform::ServerCatalogue catalogue) const;
    CatalogueResult Accept(Judgement judgement) const;

    std::shared_ptr<platform::HttpClient> m_client;
    std::unique_ptr<KeyListFetch> m_keys;    // with trusted keys
    std::optional<std::string> m_keysNotice; // once the keys are settled
    std::string m_folderUrl;
    std::string m_folderPath; // "ftp/64/"
    std::function<void(const CatalogueResult&)> m_onResult;
    platform::HttpClient::RequestId m_textRequest = 0;
    platform::HttpClient::RequestId m_signatureRequest = 0;
    std::optional<platform::HttpOutcome> m_text;
    std::optional<platform::HttpOutcome> m_signature;
    std::string m_textBytes;
    std::string m_signatureBytes;
    std::string m_runQuery; // the run's
    std::string m_query;    // of the pair being asked: the run's, or one no cache has seen
    bool m_askedPastCaches = false;
};

// The user's notice when a catalogue expired at instant.
std::string ExpiredCatalogueNotice(std::int64_t instant);
