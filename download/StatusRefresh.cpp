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
    m_early.resize(count);
    if (m_hooks.FolderUrl.empty()) {
        AnswerEach(nullptr);
        return;
    }
    m_starting = false;
    // Asked before the HEADs: the first connections go to the one answer every other waits for.
    m_catalogue = std::make_unique<CatalogueFetch>(
        m_client, m_hooks.FolderUrl, [this](const CatalogueResult& result) { CatalogueJudged(result); },
        m_hooks.HeadsAtOnce ? CatalogueFetch::Asking::TextFirst : CatalogueFetch::Asking::Together,
        m_hooks.Query);
    if (m_hooks.HeadsAtOnce) AskAtOnce();
}

StatusRefresh::~StatusRefresh() {
    m_catalogue.reset();
    for (const auto id : m_requests)
        m_client->Cancel(id);
}

void StatusRefresh::AskAtOnce() {
    for (std::size_t index = 0; index < m_localFiles.size(); ++index)
        m_requests[index] = AskServerCopy(
            *m_client, m_localFiles[index], m_urls[index],
            [this, index](const StatusAnswer& answer) { HeadAnswered(index, answer); }, m_hooks.Query);
}

// Each file the catalogue lists is answered from it, by the same rule a download decides by; it
// stands above any HEAD, so one that came early is forgotten and one still out is dropped. Every
// other file gets the HEAD answer that came early, keeps waiting for the one that is out, or is
// asked now (all of them without a catalogue, at once).
void StatusRefresh::AnswerEach(const platform::ServerCatalogue* catalogue) {
    m_judged = true;
    m_starting = true;
    for (std::size_t index = 0; index < m_localFiles.size(); ++index) {
        const std::string& local = m_localFiles[index];
        const auto listed = catalogue ? catalogue->Files.find(platform::BareName(local))
                                      : std::map<std::string, platform::CatalogueEntry>::const_iterator{};
        if (catalogue && listed != catalogue->Files.end()) {
            m_client->Cancel(m_requests[index]);
            m_early[index].reset();
            StatusAnswer answer;
            answer.Server = {listed->second.Size, listed->second.Modified};
            answer.Status = StatusVerdict(LocalCopy(local, local), answer.Server);
            Answered(index, answer);
        } else if (m_early[index]) {
            const StatusAnswer early = *m_early[index];
            m_early[index].reset();
            Answered(index, early);
        } else if (m_requests[index] == 0) {
            m_requests[index] = AskServerCopy(
                *m_client, local, m_urls[index],
                [this, index](const StatusAnswer& answer) { HeadAnswered(index, answer); }, m_hooks.Query);
        }
    }
    m_starting = false;
    // A refresh with nothing left to ask still ends from the event loop, like every other.
    if (m_left == 0) ReportEnd();
}

void StatusRefresh::CatalogueJudged(const CatalogueResult& result) {
    m_catalogueUsed = result.Catalogue.has_value();
    m_catalogueUnanswered = result.Unanswered;
    // A server that could not be reached says nothing about its folder. Told from the event loop
    // (before the end, which is queued after it): what it saves holds up no request and no answer.
    if (m_hooks.Found && result.Unanswered.empty())
        QTimer::singleShot(0, &m_context, [this, usable = m_catalogueUsed] { m_hooks.Found(usable); });
    if (m_hooks.Notice) m_hooks.Notice(result.Notice);
    if (result.Catalogue && m_hooks.Accepted) m_hooks.Accepted(*result.Catalogue);
    AnswerEach(result.Catalogue ? &result.Catalogue->Catalogue : nullptr);
}

void StatusRefresh::HeadAnswered(std::size_t index, const StatusAnswer& answer) {
    m_requests[index] = 0;
    if (!m_judged) {
        m_early[index] = answer;
        return;
    }
    Answered(index, answer);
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
