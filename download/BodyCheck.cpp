#include "download/BodyCheck.h"

#include "platform/LockedOutputFile.h"
#include "platform/MirrorRules.h"
#include "runtime/textfil.h"

#include <stdexcept>

namespace {

class AgainstCatalogue : public BodyCheck {
public:
    AgainstCatalogue(const platform::CatalogueEntry& listed, std::string url)
        : m_listed(listed), m_url(std::move(url)) {}

    void Judge(const platform::Digest& digest, std::int64_t received, const platform::LockedOutputFile&,
               OnVerdict onVerdict) override {
        onVerdict(Verdict(digest, received));
    }

private:
    DownloadVerdict Verdict(const platform::Digest& digest, std::int64_t received) const {
        if (received != m_listed.Size || digest != m_listed.Hash) {
            LogProc("Download of " + m_url + " refused: " + std::to_string(received) +
                    " bytes, catalogue lists " + std::to_string(m_listed.Size) +
                    (digest == m_listed.Hash ? "" : ", another hash"));
            return {Refusal::NotAsListed, 0, std::nullopt};
        }
        // Without keys nothing vouches for the listed signing time, and no floor is kept.
        if (CurrentTrust() != TrustState::Keys) return {};
        const std::string name = SignedName(m_url);
        if (!AboveFloor(name, m_listed.Signed)) {
            LogProc("Download of " + m_url + " refused: the catalogue lists it signed at " +
                    std::to_string(m_listed.Signed) + ", older than the installed version's " +
                    std::to_string(*LastAcceptedSignature(name)));
            return {Refusal::OlderThanInstalled, 0, std::nullopt};
        }
        return {Refusal::None, m_listed.Signed, std::nullopt};
    }

    platform::CatalogueEntry m_listed;
    std::string m_url;
};

class AgainstSignature : public BodyCheck {
public:
    AgainstSignature(platform::HttpClient& client, std::string url, std::string query)
        : m_client(client), m_url(std::move(url)), m_query(std::move(query)) {}
    ~AgainstSignature() override { m_client.Cancel(m_request); }

    void Judge(const platform::Digest& digest, std::int64_t, const platform::LockedOutputFile& part,
               OnVerdict onVerdict) override {
        platform::HttpClient::GetRequest get;
        get.Url = SignatureUrl(m_url);
        get.Query = m_query;
        get.DeadlineMs = SignatureDeadlineMs;
        get.Sink = [this](std::string_view piece) {
            m_tooLarge = m_text.size() + piece.size() > platform::SignatureLimit;
            if (m_tooLarge) throw std::runtime_error("signature file over 4 KiB");
            m_text.append(piece);
        };
        m_request = m_client.StartGet(
            std::move(get), [this, digest, &part, onVerdict](const platform::HttpOutcome& o) {
                m_request = 0;
                onVerdict(o.Error ? RefuseUnfetchedSignature(m_url, *o.Error, m_tooLarge)
                                  : JudgeDownload(m_url, m_text, digest, part));
            });
    }

private:
    platform::HttpClient& m_client;
    std::string m_url;
    std::string m_query;
    platform::HttpClient::RequestId m_request = 0;
    std::string m_text;
    bool m_tooLarge = false;
};

} // namespace

std::unique_ptr<BodyCheck> CatalogueCheck(const platform::CatalogueEntry& listed, const std::string& url) {
    return std::make_unique<AgainstCatalogue>(listed, url);
}

std::unique_ptr<BodyCheck> SignatureCheck(platform::HttpClient& client, const std::string& url,
                                          const std::string& query) {
    return std::make_unique<AgainstSignature>(client, url, query);
}
