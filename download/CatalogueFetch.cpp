#include "download/CatalogueFetch.h"

#include "download/FolderKeys.h"
#include "download/KeyListFetch.h"
#include "download/Verification.h"
#include "platform/DateTime.h"
#include "platform/MirrorRules.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <ctime>
#include <stdexcept>

namespace {

constexpr int CatalogueDeadlineMs = 15000;

const char* const Unverified = "The server's catalogue could not be verified; statuses may be out of date";
const char* const Unreadable = "The server's catalogue cannot be read; statuses may be out of date";
const char* const RolledBack =
    "The server's catalogue is older than one accepted before; statuses may be out of date";
const char* const Vanished = "The server no longer offers its catalogue; statuses may be out of date";
const char* const WithdrawnSigner =
    "The server's catalogue is signed by a key the maker withdrew; statuses may be out of date";

bool Missing(const platform::HttpOutcome& outcome) {
    return outcome.Error && (outcome.Error->Status() == 404 || outcome.Error->Status() == 410);
}

// A body larger than any catalogue fails its request.
platform::HttpClient::BodySink Collect(std::string& into) {
    return [&into](std::string_view piece) {
        if (into.size() + piece.size() > platform::CatalogueLimit) throw std::runtime_error("over 1 MiB");
        into.append(piece);
    };
}

CatalogueResult Unusable(const std::string& folder, const std::string& notice, const std::string& why) {
    LogProc("Catalogue of " + folder + " not used: " + why);
    return {std::nullopt, notice};
}

// The key list's notice first; the catalogue's after it, unless it says the same.
std::string Joined(const std::string& keysNotice, const std::string& catalogueNotice) {
    if (keysNotice.empty() || catalogueNotice.empty() || keysNotice == catalogueNotice)
        return keysNotice.empty() ? catalogueNotice : keysNotice;
    return keysNotice + "\n" + catalogueNotice;
}

} // namespace

std::string ExpiredCatalogueNotice(std::int64_t instant) {
    return "The server's catalogue expired on " + ExpiryDate(instant) + "; statuses may be out of date";
}

CatalogueFetch::CatalogueFetch(std::shared_ptr<platform::HttpClient> client, const std::string& folderUrl,
                               std::function<void(const CatalogueResult&)> onResult, Asking asking,
                               std::string query)
    : m_client(std::move(client)), m_folderUrl(folderUrl),
      m_folderPath(platform::DecodedPathBelowOrigin(folderUrl)), m_onResult(std::move(onResult)),
      m_runQuery(std::move(query)) {
    Ask(m_runQuery, asking == Asking::Together);
    if (CurrentTrust() == TrustState::Keys)
        m_keys = std::make_unique<KeyListFetch>(*m_client, m_folderUrl, m_runQuery,
                                                [this](const std::string& notice) {
                                                    m_keysNotice = notice;
                                                    Answered();
                                                });
}

// The text, and the signature with it when signatureToo; query is appended to both (the run's, or
// one no cache has seen).
void CatalogueFetch::Ask(const std::string& query, bool signatureToo) {
    m_query = query;
    m_text.reset();
    m_signature.reset();
    m_textBytes.clear();
    m_signatureBytes.clear();
    m_textRequest = m_client->StartGet(Request(m_folderUrl + platform::CatalogueFileName, m_textBytes),
                                       [this](const platform::HttpOutcome& o) {
                                           m_textRequest = 0;
                                           m_text = o;
                                           Answered();
                                       });
    if (signatureToo) AskSignature();
}

// Also without keys: the expiry stands in the signature's trusted comment.
void CatalogueFetch::AskSignature() {
    const std::string url = SignatureUrl(m_folderUrl + platform::CatalogueFileName);
    m_signatureRequest =
        m_client->StartGet(Request(url, m_signatureBytes), [this](const platform::HttpOutcome& o) {
            m_signatureRequest = 0;
            m_signature = o;
            Answered();
        });
}

platform::HttpClient::GetRequest CatalogueFetch::Request(const std::string& url, std::string& into) const {
    platform::HttpClient::GetRequest get;
    get.Url = url;
    get.Query = m_query;
    get.Sink = Collect(into);
    get.DeadlineMs = CatalogueDeadlineMs;
    return get;
}

CatalogueFetch::~CatalogueFetch() {
    m_client->Cancel(m_textRequest);
    m_client->Cancel(m_signatureRequest);
}

// A cache between us and the server may hold an older pair, or the two halves of different
// publishes: what such a cache can explain is asked once more past every cache before it counts.
void CatalogueFetch::Answered() {
    if (!m_text) return;
    // Judged without a signature only when there is no text to judge.
    const bool signatureAsked = m_signature || m_signatureRequest != 0;
    if (!signatureAsked && !m_text->Error) return AskSignature();
    if (signatureAsked && !m_signature) return;
    // The catalogue is judged under the folder's keys as the server's list leaves them.
    if (m_keys && !m_keysNotice) return;
    Judgement judgement = Judge();
    if (judgement.StaleCacheCouldExplain && !m_askedPastCaches) {
        m_askedPastCaches = true;
        const std::string query = platform::FreshQuery(m_runQuery);
        LogProc("Catalogue of " + m_folderPath + ": asking once more past every cache (" + query + ")");
        return Ask(query, true);
    }
    CatalogueResult result = Accept(std::move(judgement));
    if (m_text->Error && m_text->Error->Failure() == platform::HttpError::Kind::NoAnswer)
        result.Unanswered = m_text->Error->what();
    result.Notice = Joined(m_keysNotice.value_or(""), result.Notice);
    if (m_onResult) m_onResult(result);
}

CatalogueFetch::Judgement CatalogueFetch::Judge() const {
    const bool keys = CurrentTrust() == TrustState::Keys;
    const bool acceptedBefore = LastAcceptedSignature(m_folderPath + platform::CatalogueFileName).has_value();
    if (Missing(*m_text)) {
        // A server that never published one keeps working on HEADs; one that stopped is a warning.
        if (keys && acceptedBefore) return {Unusable(m_folderPath, Vanished, "the server has none now")};
        return {};
    }
    if (m_text->Error) {
        // A server that could not be asked has said nothing about its catalogue.
        const bool answered = m_text->Error->Failure() != platform::HttpError::Kind::NoAnswer;
        if (keys && acceptedBefore && answered)
            return {Unusable(m_folderPath, Vanished, m_text->Error->what())};
        LogProc(std::string("Catalogue of ") + m_folderPath + " not fetched: " + m_text->Error->what());
        return {};
    }
    std::string problem;
    auto catalogue = platform::ParseCatalogue(m_textBytes, problem);
    if (!catalogue) return {Unusable(m_folderPath, Unreadable, problem)};
    if (catalogue->Folder != m_folderPath)
        return {Unusable(m_folderPath, Unverified, "it lists the folder " + catalogue->Folder)};
    return keys ? JudgeSigned(std::move(*catalogue)) : JudgeUnverified(std::move(*catalogue));
}

CatalogueFetch::Judgement CatalogueFetch::JudgeSigned(platform::ServerCatalogue catalogue) const {
    const std::string signedName = m_folderPath + platform::CatalogueFileName;
    if (m_signature->Error) return {Unusable(m_folderPath, Unverified, m_signature->Error->what())};
    const DownloadVerdict verdict = JudgeDownloadedText(signedName, m_signatureBytes, m_textBytes);
    // The key list's own notice says why.
    if (KeyListRefusal(verdict.Why)) return {Unusable(m_folderPath, "", ReasonText(verdict))};
    // Right after a rotation a cache may still hold the catalogue the withdrawn key signed.
    if (verdict.Why == Refusal::WithdrawnKey)
        return {Unusable(m_folderPath, WithdrawnSigner, ReasonText(verdict.Why)), 0, true};
    if (verdict.Why == Refusal::OlderThanInstalled)
        return {Unusable(m_folderPath, RolledBack, ReasonText(verdict.Why)), 0, true};
    const bool halvesApart =
        verdict.Why == Refusal::SignatureMismatch || verdict.Why == Refusal::CommentMismatch;
    if (!verdict.Accepted())
        return {Unusable(m_folderPath, Unverified, ReasonText(verdict.Why)), 0, halvesApart};
    if (!verdict.Expires) return {Unusable(m_folderPath, Unverified, "its signature names no expiry")};
    if (*verdict.Expires <= platform::UnixNow())
        return {Unusable(m_folderPath, ExpiredCatalogueNotice(*verdict.Expires),
                         "expired at " + std::to_string(*verdict.Expires)),
                0, true};
    return {{AcceptedCatalogue{std::move(catalogue), *verdict.Expires}, ""}, verdict.Timestamp};
}

// Nothing vouches for the text, but an expired list is not used even so: it would keep rows
// "Updated" that the server's HEADs would show as new.
CatalogueFetch::Judgement CatalogueFetch::JudgeUnverified(platform::ServerCatalogue catalogue) const {
    if (m_signature->Error) {
        LogProc("Catalogue of " + m_folderPath + " not used: no signature to read its expiry from (" +
                m_signature->Error->what() + ")");
        return {};
    }
    std::string problem;
    const auto signature = platform::ParseMinisig(m_signatureBytes, problem);
    const auto expires = signature ? platform::ParseTrustedComment(signature->TrustedComment).Expires
                                   : std::optional<std::int64_t>{};
    if (!expires) {
        LogProc("Catalogue of " + m_folderPath + " not used: its signature names no expiry");
        return {};
    }
    if (*expires <= platform::UnixNow())
        return {Unusable(m_folderPath, ExpiredCatalogueNotice(*expires),
                         "expired at " + std::to_string(*expires)),
                0, true};
    return {{AcceptedCatalogue{std::move(catalogue), *expires}, ""}, 0};
}

// A catalogue is used only once its time is recorded: a record that cannot be kept is a floor
// that cannot hold, and the next older catalogue would pass.
CatalogueResult CatalogueFetch::Accept(Judgement judgement) const {
    if (!judgement.Result.Catalogue || CurrentTrust() != TrustState::Keys) return std::move(judgement.Result);
    if (!RecordAcceptedSignature(m_folderPath + platform::CatalogueFileName, judgement.SignedAt))
        return Unusable(m_folderPath, "", "its time could not be recorded");
    return std::move(judgement.Result);
}
