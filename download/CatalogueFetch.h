#pragma once
// One round trip for a whole server folder: its catalogue and the catalogue's signature are asked
// for at once, and judged when both have answered. With trusted keys the catalogue is usable only
// when its signature verifies, names this folder, has not expired and is not older than the last
// one accepted for this folder (whose time is then recorded). Without keys it is usable when it
// reads. A catalogue the server does not have (404) leaves the statuses to the HEADs, silently
// unless one was accepted for this folder before; anything else unusable comes with a notice for
// the user: the server has stopped vouching for its state.
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct CatalogueResult {
    std::optional<platform::ServerCatalogue> Catalogue; // set when usable
    std::string Notice;                                  // for the user; empty when all is well
};

class CatalogueFetch {
public:
    // folderUrl ends in '/'; onResult runs once, from the event loop.
    CatalogueFetch(std::shared_ptr<platform::HttpClient> client, const std::string& folderUrl,
                   std::function<void(const CatalogueResult&)> onResult);
    ~CatalogueFetch();
    CatalogueFetch(const CatalogueFetch&) = delete;
    CatalogueFetch& operator=(const CatalogueFetch&) = delete;

private:
    void Answered();
    CatalogueResult Judge() const;

    std::shared_ptr<platform::HttpClient> m_client;
    std::string m_folderUrl;
    std::string m_folderPath; // "ftp/64/"
    std::function<void(const CatalogueResult&)> m_onResult;
    platform::HttpClient::RequestId m_textRequest = 0;
    platform::HttpClient::RequestId m_signatureRequest = 0;
    std::optional<platform::HttpOutcome> m_text;
    std::optional<platform::HttpOutcome> m_signature;
    std::string m_textBytes;
    std::string m_signatureBytes;
    bool m_wantSignature = false;
};

// The user's notice when a catalogue expired at instant.
std::string ExpiredCatalogueNotice(std::int64_t instant);
