#include "download/StatusRefresh.h"

#include "download/CatalogueFetch.h"
#include "download/DownloadJob.h"
#include "download/Freshness.h"
#include "platform/Url.h"

#include <QTimer>

StatusRefresh::StatusRefresh(std::shared_ptr<platform::HttpClient> client,
                             const std::vector<std::string>& localFiles, const std::vector<std::string>& urls,
                             OnAnswer onAnswer, OnEnd onEnd, CatalogueHooks catalogue)
    : m_client(std::move(client)), m_localFiles(localFiles), m_urls(urls), m_onAnswer(std::move(onAnswer)),
      m_onEnd(std::move(onEnd)), m_hooks(std::move(catalogue)) {
    const std::size_t count = std::min(m_localFiles.size(), m_urls.size());
    m_localFiles.resize(count);
    m_urls.resize(count);
    m_left = count;
    m_requests.resize(count, 0);
    if (m_hooks.FolderUrl.empty()) {
        AskEach(nullptr);
        return;
    }
    m_starting = false;
    m_catalogue = std::make_unique<CatalogueFetch>(
        m_client, m_hooks.FolderUrl, [this](const CatalogueResult& result) { CatalogueJudged(result); });
}

StatusRefresh::~StatusRefresh() {
    m_catalogue.reset();
    for (const auto id : m_requests)
        m_client->Cancel(id);
}

// Each file the catalogue lists is answered from it, with no request, by the same rule a download
// decides by; every other file (all of them without a catalogue) is asked by HEAD, all at once.
void StatusRefresh::AskEach(const platform::ServerCatalogue* catalogue) {
    m_starting = true;
    for (std::size_t index = 0; index < m_localFiles.size(); ++index) {
        const std::string& local = m_localFiles[index];
        const auto listed = catalogue ? catalogue->Files.find(platform::BareName(local))
                                      : std::map<std::string, platform::CatalogueEntry>::const_iterator{};
        if (catalogue && listed != catalogue->Files.end()) {
            StatusAnswer answer;
            answer.Server = {listed->second.Size, listed->second.Modified};
            answer.Status = StatusVerdict(LocalCopy(local, local), answer.Server);
            Answered(index, answer);
        } else {
            m_requests[index] = AskServerCopy(*m_client, local, m_urls[index],
                                              [this, index](const StatusAnswer& answer) { Answered(index, answer); });
        }
    }
    m_starting = false;
    // A refresh with nothing left to ask still ends from the event loop, like every other.
    if (m_left == 0) ReportEnd();
}

void StatusRefresh::CatalogueJudged(const CatalogueResult& result) {
    m_catalogueUsed = result.Catalogue.has_value();
    m_catalogueUnanswered = result.Unanswered;
    if (m_hooks.Notice) m_hooks.Notice(result.Notice);
    if (!result.Catalogue) return AskEach(nullptr);
    if (m_hooks.Accepted) m_hooks.Accepted(*result.Catalogue);
    AskEach(&result.Catalogue->Catalogue);
}

void StatusRefresh::Answered(std::size_t index, const StatusAnswer& answer) {
    m_requests[index] = 0;
    --m_left;
    if (m_onAnswer) m_onAnswer(index, answer);
    if (m_left == 0 && !m_starting) ReportEnd();
}

void StatusRefresh::ReportEnd() {
    QTimer::singleShot(0, &m_context, [this] {
        m_endReported = true;
        if (m_onEnd) m_onEnd();
    });
}
