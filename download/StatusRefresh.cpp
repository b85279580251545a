#include "download/StatusRefresh.h"

#include "download/DownloadJob.h"

#include <QCoreApplication>
#include <QTimer>

StatusRefresh::StatusRefresh(std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& localFiles,
                             const std::vector<std::string>& urls, OnAnswer onAnswer, OnEnd onEnd)
    : m_client(std::move(client)), m_onAnswer(std::move(onAnswer)), m_onEnd(std::move(onEnd)) {
    const std::size_t count = std::min(localFiles.size(), urls.size());
    m_left = count;
    m_requests.resize(count, 0);
    for (std::size_t index = 0; index < count; ++index)
        m_requests[index] =
            AskWhetherNewer(*m_client, localFiles[index], urls[index], [this, index](bool newer) { Answered(index, newer); });
    m_starting = false;
    // A refresh with nothing to ask still ends from the event loop, like every other.
    if (m_left == 0) ReportEnd();
}

StatusRefresh::~StatusRefresh() {
    for (const auto id : m_requests)
        m_client->Cancel(id);
}

void StatusRefresh::Answered(std::size_t index, bool newer) {
    m_requests[index] = 0;
    --m_left;
    if (m_onAnswer) m_onAnswer(index, newer);
    if (m_left == 0 && !m_starting) ReportEnd();
}

void StatusRefresh::ReportEnd() {
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired()) return;
        m_endReported = true;
        if (m_onEnd) m_onEnd();
    });
}
