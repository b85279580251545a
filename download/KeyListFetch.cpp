/*
 * Drives one folder's key list from request to a settled verdict. The constructor asks for
 * keys.txt and its signature together, and every answer's callback goes through Answered, which
 * waits until each pair being asked has both halves. The first complete newest goes to
 * NewestAnswered, which either settles without a list, follows at once, or asks for the versions
 * in between. Follow then runs the chain and may restart once with a query no cache has seen.
 * Settle records and remembers the result, and Finish hands the notice to the caller. m_newest and
 * m_archived are shared by all of these steps and are replaced as a whole on a restart.
 */
#include "download/KeyListFetch.h"

#include "download/FolderKeys.h"
#include "download/KeyChain.h"
#include "download/KeyListRecord.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
#include "platform/KeyListFile.h"
#include "platform/MirrorRules.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <stdexcept>

namespace {

// Applies to each request separately, the text and its signature alike.
constexpr int KeyListDeadlineMs = 15000;

bool Missing(const platform::HttpOutcome& outcome) {
    // These two statuses mean the file is not there: NewestAnswered does not log them as a failed
    // fetch, unlike any other error.
    return outcome.Error && (outcome.Error->Status() == 404 || outcome.Error->Status() == 410);
}

// A body over its limit fails its request.
platform::HttpClient::BodySink Collect(std::string& into, std::size_t limit) {
    // into is captured by reference, so it must outlive the request; here it is a Pair member held
    // by a unique_ptr until the pair is dropped. A piece that brings the total to exactly limit
    // bytes is still taken.
    return [&into, limit](std::string_view piece) {
        if (into.size() + piece.size() > limit)
            throw std::runtime_error("over " + std::to_string(limit) + " bytes");
        into.append(piece);
    };
}

// What was fetched of a pair; a signature that could not be fetched is an empty one, refused as
// unreadable.
KeyListPair Fetched(const std::string& text, const std::optional<platform::HttpOutcome>& signature,
                    const std::string& signatureBytes) {
    // Only the signature is checked here: the text's outcome is checked by the callers before they
    // call this.
    return {text, signature && !signature->Error ? signatureBytes : std::string()};
}

// Where the chain starts: the accepted list, else the trusted keys.
KeyChainStart StartFrom(const std::string& folderPath, const KeyListRecord& record) {
    // Now is read at each call, so NewestAnswered and Follow may judge with slightly different
    // times. An Invalid record leaves Accepted empty, so the chain starts from the trusted keys as
    // on a first contact.
    KeyChainStart start{folderPath, std::nullopt, TrustedKeyList(), platform::UnixNow()};
    if (record.Found == KeyListRecord::State::Present) start.Accepted = record.Accepted;
    return start;
}

SettledKeys Refused(Refusal why, const KeyChainVerdict& verdict, const KeyListRecord& record) {
    // With no list accepted there is nothing to fall back on but the trusted keys signing
    // directly, which the server's list says they no longer do.
    return {{why, verdict.Version, 0}, record.Found != KeyListRecord::State::Present};
}

} // namespace

KeyListFetch::KeyListFetch(platform::HttpClient& client, const std::string& folderUrl, std::string query,
                           std::function<void(const std::string&)> onSettled)
    : m_client(client), m_folderUrl(folderUrl), m_folderPath(platform::DecodedPathBelowOrigin(folderUrl)),
      m_runQuery(std::move(query)), m_onSettled(std::move(onSettled)) {
    // m_runQuery is kept apart from m_query so that the one retry derives its fresh query from the
    // run's query.
    AskNewest(m_runQuery);
}

KeyListFetch::~KeyListFetch() {
    // The callbacks hold this and a reference to their pair, so whatever is still asked is
    // cancelled first.
    if (m_newest) Drop(*m_newest);
    for (auto& [version, pair] : m_archived)
        Drop(*pair);
}

void KeyListFetch::Drop(Pair& pair) {
    m_client.Cancel(pair.TextRequest);
    m_client.Cancel(pair.SignatureRequest);
}

void KeyListFetch::AskNewest(const std::string& query) {
    // Set before Ask, whose request builder reads m_query.
    m_query = query;
    if (m_newest) Drop(*m_newest);
    m_newest = std::make_unique<Pair>();
    for (auto& [version, pair] : m_archived)
        Drop(*pair);
    // With m_archived empty, Answered routes the fresh newest through NewestAnswered again, which
    // works out the needed versions anew.
    m_archived.clear();
    Ask(*m_newest, platform::KeyListFileName);
}

void KeyListFetch::Ask(Pair& pair, const std::string& name) {
    const auto get = [&](const std::string& url, std::string& into, std::size_t limit) {
        platform::HttpClient::GetRequest request;
        request.Url = url;
        request.Query = m_query;
        request.Sink = Collect(into, limit);
        request.DeadlineMs = KeyListDeadlineMs;
        return request;
    };
    const std::string url = m_folderUrl + name;
    // Each callback zeroes its request id, stores the outcome, then calls Answered. &pair stays
    // valid while the map changes because each Pair lives in its own unique_ptr.
    pair.TextRequest = m_client.StartGet(get(url, pair.TextBytes, platform::KeyListLimit),
                                         [this, &pair](const platform::HttpOutcome& o) {
                                             pair.TextRequest = 0;
                                             pair.Text = o;
                                             Answered();
                                         });
    pair.SignatureRequest =
        m_client.StartGet(get(SignatureUrl(url), pair.SignatureBytes, platform::KeyListSignatureLimit),
                          [this, &pair](const platform::HttpOutcome& o) {
                              pair.SignatureRequest = 0;
                              pair.Signature = o;
                              Answered();
                          });
}

void KeyListFetch::Answered() {
    // While the archived pairs are being fetched, the newest is already complete, so each archived
    // answer reaches the loop below, and only the last one reaches Follow.
    if (!m_newest->Answered()) return;
    if (m_archived.empty()) return NewestAnswered();
    for (const auto& [version, pair] : m_archived)
        if (!pair->Answered()) return;
    Follow();
}

// The versions in between are asked only when keys.txt is not itself the next link.
void KeyListFetch::NewestAnswered() {
    const platform::HttpOutcome& text = *m_newest->Text;
    if (text.Error && !Missing(text))
        LogProc("Key list of " + m_folderPath + " not fetched: " + text.Error->what());
    // A server that gave no status said nothing of the folder's list: nothing is remembered.
    if (text.Error && text.Error->Status() == 0) return Finish();
    if (text.Error) {
        // Any other error status, 404 and 410 included, keeps what the settings hold.
        SettleWithoutList(ReadKeyListRecord(m_folderPath));
        return Finish();
    }
    const auto needed =
        ArchivedVersionsNeeded(StartFrom(m_folderPath, ReadKeyListRecord(m_folderPath)),
                               Fetched(m_newest->TextBytes, m_newest->Signature, m_newest->SignatureBytes));
    if (needed.empty()) return Follow();
    // The last needed version plus one is the newest: with version 3 accepted and 7 claimed,
    // needed is 4, 5, 6 and the log reads "4 to 7".
    LogProc("Key list of " + m_folderPath + ": following versions " + std::to_string(needed.front()) +
            " to " + std::to_string(needed.back() + 1));
    // Every pair is placed in m_archived before any is asked, so Answered never sees the set as
    // complete while some are still to be added.
    for (const std::int64_t version : needed)
        m_archived[version] = std::make_unique<Pair>();
    for (auto& [version, pair] : m_archived)
        Ask(*pair, platform::ArchivedKeyListName(version));
}

void KeyListFetch::Follow() {
    const KeyListRecord record = ReadKeyListRecord(m_folderPath);
    if (record.Found == KeyListRecord::State::Invalid)
        LogProc("Key list of " + m_folderPath + ": the accepted one in the settings cannot be read (" +
                record.Problem + "); following the server's from the trusted keys");
    std::map<std::int64_t, KeyListPair> archived;
    // A version whose text failed, a 404 included, is left out, so the chain reports it as not on
    // the server.
    for (const auto& [version, pair] : m_archived)
        if (pair->Text && !pair->Text->Error)
            archived[version] = Fetched(pair->TextBytes, pair->Signature, pair->SignatureBytes);
    const KeyChainVerdict verdict =
        FollowKeyChain(StartFrom(m_folderPath, record),
                       Fetched(m_newest->TextBytes, m_newest->Signature, m_newest->SignatureBytes), archived);
    // m_askedPastCaches limits this to one retry: a second verdict that a stale cache could
    // explain is settled as it stands.
    if (verdict.StaleCacheCouldExplain && !m_askedPastCaches) {
        m_askedPastCaches = true;
        const std::string query = platform::FreshQuery(m_runQuery);
        LogProc("Key list of " + m_folderPath + ": " + verdict.Detail +
                "; asking once more past every cache (" + query + ")");
        // Finish is not called: the new answers run the flow again from Answered.
        return AskNewest(query);
    }
    Settle(verdict, record);
    Finish();
}

void KeyListFetch::Settle(const KeyChainVerdict& verdict, const KeyListRecord& record) {
    using Outcome = KeyChainVerdict::Outcome;
    SettledKeys settled;
    switch (verdict.Result) {
    case Outcome::Accepted:
        // Saved before anything is judged under it: the next run must not go back to the list before.
        if (!SaveKeyListRecord(m_folderPath, *verdict.Newest)) {
            settled = {{Refusal::KeyListUnrecorded, 0, 0}, true};
            break;
        }
        LogProc("Key list of " + m_folderPath + ": accepted version " +
                std::to_string(verdict.Newest->Version) + " (signed at " +
                std::to_string(verdict.Newest->SignedAt) + ", expires at " +
                std::to_string(verdict.Newest->Expires) + ")");
        break;
    // A default SettledKeys, which refuses nothing.
    case Outcome::Unchanged:
        break;
    case Outcome::Expired:
        // Blocking whether or not a list was accepted before.
        settled = {{Refusal::KeyListExpired, 0, verdict.ExpiredAt}, true};
        break;
    case Outcome::Replayed:
        settled = Refused(Refusal::KeyListReplayed, verdict, record);
        break;
    case Outcome::Unsigned:
        settled = Refused(Refusal::KeyListUnsigned, verdict, record);
        break;
    case Outcome::Broken:
        settled = Refused(Refusal::KeyListBroken, verdict, record);
        break;
    }
    if (settled.Problem.Why != Refusal::None) {
        // A non-blocking refusal comes only from Refused with a Present record, so
        // record.Accepted.Version is real here.
        const std::string after = settled.Blocking
                                      ? "nothing of the folder is accepted"
                                      : "keeps version " + std::to_string(record.Accepted.Version);
        LogProc("Key list of " + m_folderPath + " refused: " + KeyListReason(settled.Problem) + " (" +
                verdict.Detail + "); " + after);
    }
    RememberSettledKeys(m_folderPath, settled);
}

void KeyListFetch::SettleWithoutList(const KeyListRecord& record) {
    if (record.Found == KeyListRecord::State::Present)
        LogProc("Key list of " + m_folderPath + ": the server offers none; keeps version " +
                std::to_string(record.Accepted.Version));
    else if (record.Found == KeyListRecord::State::Invalid)
        LogProc("Key list of " + m_folderPath +
                ": the server offers none, and the accepted one in the settings "
                "cannot be read (" +
                record.Problem + ")");
    // The same empty SettledKeys as Unchanged: the record, if any, stays as it was.
    RememberSettledKeys(m_folderPath, {});
}

// The callback may destroy the fetch: nothing is touched after it.
void KeyListFetch::Finish() {
    // The callback is moved to a local so that it stays alive even if it destroys the fetch.
    // KeysNotice is evaluated before the call, while this is still alive.
    const auto onSettled = std::move(m_onSettled);
    if (onSettled) onSettled(KeysNotice(m_folderPath));
}
