#include "download/CatalogueFetch.h"

#include "download/Verification.h"
#include "platform/Url.h"
#include "runtime/textfil.h"

#include <ctime>
#include <stdexcept>

namespace {

// A catalogue lists a few hundred bytes per program; a megabyte is far beyond any folder.
constexpr std::size_t CatalogueLimit = 1 << 20;
constexpr int CatalogueDeadlineMs = 15000;

const char* const Unverified = "The server's catalogue could not be verified; statuses may be out of date";
const char* const Unreadable = "The server's catalogue cannot be read; statuses may be out of date";
const char* const RolledBack = "The server's catalogue is older than one accepted before; statuses may be out of date";
const char* const Vanished = "The server no longer offers its catalogue; statuses may be out of date";

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

bool Missing(const platform::HttpOutcome& outcome) {
    return outcome.Error && (outcome.Error->Status() == 404 || outcome.Error->Status() == 410);
}

CatalogueResult Unusable(const std::string& folder, const std::string& notice, const std::string& why) {
    LogProc("Catalogue of " + folder + " not used: " + why);
    return {std::nullopt, notice};
}

} // namespace

std::string ExpiredCatalogueNotice(std::int64_t instant) {
    const std::time_t when = static_cast<std::time_t>(instant);
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return std::string("The server's catalogue expired on ") + date + "; statuses may be out of date";
}

CatalogueFetch::CatalogueFetch(std::shared_ptr<platform::HttpClient> client, const std::string& folderUrl,
                               std::function<void(const CatalogueResult&)> onResult)
    : m_client(std::move(client)), m_folderUrl(folderUrl), m_folderPath(platform::DecodedPathBelowOrigin(folderUrl)),
      m_onResult(std::move(onResult)), m_wantSignature(CurrentTrust() == TrustState::Keys) {
    const auto collect = [](std::string& into) {
        return [&into](std::string_view piece) {
            if (into.size() + piece.size() > CatalogueLimit) throw std::runtime_error("over 1 MiB");
            into.append(piece);
        };
    };
    const std::string url = m_folderUrl + platform::CatalogueFileName;
    m_textRequest = m_client->StartGet({url, collect(m_textBytes), {}, CatalogueDeadlineMs},
                                       [this](const platform::HttpOutcome& o) {
                                           m_textRequest = 0;
                                           m_text = o;
                                           Answered();
                                       });
    if (m_wantSignature)
        m_signatureRequest = m_client->StartGet({SignatureUrl(url), collect(m_signatureBytes), {}, CatalogueDeadlineMs},
                                                [this](const platform::HttpOutcome& o) {
                                                    m_signatureRequest = 0;
                                                    m_signature = o;
                                                    Answered();
                                                });
}

CatalogueFetch::~CatalogueFetch() {
    m_client->Cancel(m_textRequest);
    m_client->Cancel(m_signatureRequest);
}

void CatalogueFetch::Answered() {
    if (!m_text || (m_wantSignature && !m_signature)) return;
    const CatalogueResult result = Judge();
    if (m_onResult) m_onResult(result);
}

CatalogueResult CatalogueFetch::Judge() const {
    const std::string signedName = m_folderPath + platform::CatalogueFileName;
    const bool acceptedBefore = LastAcceptedSignature(signedName).has_value();
    if (Missing(*m_text)) {
        // A server that never published one keeps working on HEADs; one that stopped is a warning.
        if (m_wantSignature && acceptedBefore) return Unusable(m_folderPath, Vanished, "the server has none now");
        return {};
    }
    if (m_text->Error) {
        if (m_wantSignature && acceptedBefore) return Unusable(m_folderPath, Vanished, m_text->Error->what());
        LogProc(std::string("Catalogue of ") + m_folderPath + " not fetched: " + m_text->Error->what());
        return {};
    }
    std::string problem;
    auto catalogue = platform::ParseCatalogue(m_textBytes, problem);
    if (!catalogue) return Unusable(m_folderPath, Unreadable, problem);
    if (catalogue->Folder != m_folderPath)
        return Unusable(m_folderPath, Unverified, "it lists the folder " + catalogue->Folder);
    if (!m_wantSignature) return {std::move(catalogue), ""};

    if (m_signature->Error) return Unusable(m_folderPath, Unverified, m_signature->Error->what());
    const SignatureVerdict verdict = JudgeSignatureOfText(signedName, m_signatureBytes, m_textBytes);
    if (verdict.Refusal == "older than the installed version") return Unusable(m_folderPath, RolledBack, verdict.Refusal);
    if (!verdict.Refusal.empty()) return Unusable(m_folderPath, Unverified, verdict.Refusal);
    if (!verdict.Expires) return Unusable(m_folderPath, Unverified, "its signature names no expiry");
    if (*verdict.Expires < Now())
        return Unusable(m_folderPath, ExpiredCatalogueNotice(*verdict.Expires), "expired at " + std::to_string(*verdict.Expires));
    const auto last = LastAcceptedSignature(signedName);
    if ((!last || *last < verdict.Timestamp) && !RecordAcceptedSignature(signedName, verdict.Timestamp))
        LogProc("Catalogue of " + m_folderPath + " used, but its time could not be recorded");
    return {std::move(catalogue), ""};
}
