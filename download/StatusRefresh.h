#pragma once
// The status refresh as a job: one freshness question (HEAD) for each present file, all sent at
// once; each answer is reported as it arrives, then the end. Nothing waits. Destroying the
// refresh drops the questions still open: a newer refresh replaces an older one, whose late
// answers are never reported.
#include "platform/HttpClient.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class StatusRefresh {
public:
    using OnAnswer = std::function<void(std::size_t index, bool newer)>;
    using OnEnd = std::function<void()>;

    // localFiles[i] is asked about at urls[i]. A missing file is answered "not newer" at once,
    // with no request. onEnd runs once every file has its answer, from the event loop.
    // The refresh keeps the client while it lives, even past the download unit's stop.
    StatusRefresh(std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& localFiles,
                  const std::vector<std::string>& urls, OnAnswer onAnswer, OnEnd onEnd);
    ~StatusRefresh();
    StatusRefresh(const StatusRefresh&) = delete;
    StatusRefresh& operator=(const StatusRefresh&) = delete;

    bool Ended() const { return m_left == 0 && m_endReported; }

private:
    void Answered(std::size_t index, bool newer);
    void ReportEnd();

    std::shared_ptr<platform::HttpClient> m_client;
    OnAnswer m_onAnswer;
    OnEnd m_onEnd;
    std::vector<platform::HttpClient::RequestId> m_requests;
    std::size_t m_left = 0;
    bool m_endReported = false;
    bool m_starting = true; // answers given while the questions are being sent
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
