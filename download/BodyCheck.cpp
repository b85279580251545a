/*
 * Provides the two BodyCheck judges behind a pair of factories. AgainstCatalogue compares the body
 * with a catalogue entry and calls back before Judge returns. AgainstSignature starts a request
 * for the signature file and, if this run has not settled the folder's keys, a KeyListFetch beside
 * it. Both completion callbacks go through Decide, which runs the stored verdict only once the
 * signature has arrived and, when keys were asked for, once they are settled too.
 */
#include "download/BodyCheck.h"

#include "download/FolderKeys.h"
#include "download/KeyListFetch.h"
#include "platform/LockedOutputFile.h"
#include "platform/MirrorRules.h"
#include "runtime/textfil.h"

#include <optional>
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
    // The size and the hash must both match. The log adds ", another hash" only when the hash
    // differs, so a size-only mismatch reads as such.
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
        // Accepted under keys: the verdict carries the listed signing time for the caller to
        // record.
        return {Refusal::None, m_listed.Signed, std::nullopt};
    }

    platform::CatalogueEntry m_listed;
    std::string m_url;
};

// The signature, and the folder's keys when this run has not settled them yet: both go out at
// once, and the verdict waits for both.
class AgainstSignature : public BodyCheck {
public:
    // Holds the client by reference, so the client must outlive the check.
    AgainstSignature(platform::HttpClient& client, std::string url, std::string query)
        : m_client(client), m_url(std::move(url)), m_query(std::move(query)) {}
    // m_request is zeroed once the response arrives, so only a request still running is cancelled
    // here.
    ~AgainstSignature() override { m_client.Cancel(m_request); }

    void Judge(const platform::Digest& digest, std::int64_t, const platform::LockedOutputFile& part,
               OnVerdict onVerdict) override {
        // part is captured by reference and digest by value; this is why part must outlive the
        // check.
        m_verdict = [this, digest, &part, onVerdict] {
            onVerdict(m_fetched->Error ? RefuseUnfetchedSignature(m_url, *m_fetched->Error, m_tooLarge)
                                       : JudgeDownload(m_url, m_text, digest, part));
        };
        platform::HttpClient::GetRequest get;
        get.Url = SignatureUrl(m_url);
        get.Query = m_query;
        get.DeadlineMs = SignatureDeadlineMs;
        get.Sink = [this](std::string_view piece) {
            // Throwing fails the request; m_tooLarge then lets the refusal say the file was too
            // large rather than give only the transport error.
            m_tooLarge = m_text.size() + piece.size() > platform::SignatureLimit;
            if (m_tooLarge) throw std::runtime_error("signature file over 4 KiB");
            m_text.append(piece);
        };
        m_request = m_client.StartGet(std::move(get), [this](const platform::HttpOutcome& o) {
            // Cleared before Decide so the destructor never cancels a finished request.
            m_request = 0;
            m_fetched = o;
            Decide();
        });
        const std::string folderUrl = m_url.substr(0, m_url.rfind('/') + 1);
        // With the keys already settled m_keys stays null, and Decide waits for the signature
        // alone.
        if (!KeysSettled(SignedName(folderUrl)))
            m_keys = std::make_unique<KeyListFetch>(m_client, folderUrl, m_query, [this](const std::string&) {
                m_keysSettled = true;
                Decide();
            });
    }

private:
    void Decide() {
        if (m_fetched && (!m_keys || m_keysSettled)) m_verdict();
    }

    platform::HttpClient& m_client;
    std::string m_url;
    std::string m_query;
    platform::HttpClient::RequestId m_request = 0;
    std::string m_text;
    bool m_tooLarge = false;
    std::optional<platform::HttpOutcome> m_fetched;
    std::unique_ptr<KeyListFetch> m_keys;
    bool m_keysSettled = false;
    std::function<void()> m_verdict;
};

} // namespace

// Returns a check that needs no network and calls back before Judge returns.
std::unique_ptr<BodyCheck> CatalogueCheck(const platform::CatalogueEntry& listed, const std::string& url) {
    return std::make_unique<AgainstCatalogue>(listed, url);
}

std::unique_ptr<BodyCheck> SignatureCheck(platform::HttpClient& client, const std::string& url,
                                          const std::string& query) {
    return std::make_unique<AgainstSignature>(client, url, query);
}
