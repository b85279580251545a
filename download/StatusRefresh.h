#pragma once
// The status refresh as a job. With a server folder given, the folder's signed catalogue and its
// signature are asked for; a usable catalogue answers every file it lists, with no further
// request. Every other present file (all of them when there is no catalogue, or one that cannot be
// trusted) gets one freshness question (HEAD). When each is asked depends on the hooks:
// - catalogue first (the default): the pair in one round trip, then the HEADs of the files it did
//   not answer, all at once: a folder with a catalogue costs one round trip, one without costs one
//   more than its HEADs;
// - HEADs at once (for a folder whose last refresh found no usable catalogue): the catalogue's
//   text and every HEAD at the same moment, the signature once the text is there: a folder without
//   a catalogue costs what its HEADs cost. The catalogue stays the truth above them: no HEAD answer is
//   reported before the catalogue was judged; a usable one answers what it lists, and the HEADs of
//   those files are dropped, whether they came before it or are still out; the others are reported
//   as they come (those that came early at once).
// Each file is answered once, as its answer is known: the status, and what the server said of its
// copy. Then the end, once, from the event loop. Nothing waits. Destroying the refresh drops the
// questions still open: a newer refresh replaces an older one, whose late answers are never
// reported.
#include "download/Freshness.h"
#include "platform/HttpClient.h"
#include "platform/ServerCatalogue.h"

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CatalogueFetch;
struct CatalogueResult;
struct AcceptedCatalogue;

// The folder whose catalogue a refresh asks for, how, and who hears of it.
struct StatusRefreshCatalogue {
    std::string FolderUrl;                                  // ends in '/'
    std::string Query;                                      // the run's "?slot=N", beside every URL
    std::function<void(const std::string& notice)> Notice;  // "" when all is well
    std::function<void(const AcceptedCatalogue&)> Accepted; // a usable catalogue
    // The server answered the catalogue request (whatever it said): whether it gave a usable
    // catalogue. Runs from the event loop after the judgement, before the end.
    std::function<void(bool usable)> Found;
    bool HeadsAtOnce = false; // every HEAD with the catalogue request, not after it
};

class StatusRefresh {
public:
    using OnAnswer = std::function<void(std::size_t index, const StatusAnswer& answer)>;
    using OnEnd = std::function<void()>;
    using CatalogueHooks = StatusRefreshCatalogue;

    // localFiles[i] is asked about at urls[i]. A missing file is answered Unknown (with the
    // catalogue's facts when it lists the file), with no request. onEnd runs once every file has
    // its answer, from the event loop.
    // The refresh keeps the client while it lives, even past the download unit's stop.
    StatusRefresh(std::shared_ptr<platform::HttpClient> client, const std::vector<std::string>& localFiles,
                  const std::vector<std::string>& urls, OnAnswer onAnswer, OnEnd onEnd,
                  CatalogueHooks catalogue = {});
    ~StatusRefresh();
    StatusRefresh(const StatusRefresh&) = delete;
    StatusRefresh& operator=(const StatusRefresh&) = delete;

    bool Ended() const { return m_left == 0 && m_endReported; }
    // Whether the folder's catalogue answered the files it lists; known once the catalogue was
    // judged.
    bool CatalogueUsed() const { return m_catalogueUsed; }
    // Why the server gave no answer at all to the catalogue request (not reached, nothing in
    // time); empty when it answered, whatever it said.
    const std::string& CatalogueUnanswered() const { return m_catalogueUnanswered; }

private:
    void AskAtOnce();
    void AnswerEach(const platform::ServerCatalogue* catalogue);
    void CatalogueJudged(const CatalogueResult& result);
    void HeadAnswered(std::size_t index, const StatusAnswer& answer);
    void Answered(std::size_t index, const StatusAnswer& answer);
    void ReportEnd();

    std::shared_ptr<platform::HttpClient> m_client;
    std::vector<std::string> m_localFiles;
    std::vector<std::string> m_urls;
    OnAnswer m_onAnswer;
    OnEnd m_onEnd;
    CatalogueHooks m_hooks;
    std::unique_ptr<CatalogueFetch> m_catalogue;
    std::vector<platform::HttpClient::RequestId> m_requests;
    std::vector<std::optional<StatusAnswer>> m_early; // HEAD answers that came before the judgement
    std::size_t m_left = 0;
    bool m_judged = false; // the catalogue was judged, or there is none to ask for
    bool m_endReported = false;
    bool m_starting = true; // answers given while the questions are being sent
    bool m_catalogueUsed = false;
    std::string m_catalogueUnanswered;
    QObject m_context; // the end is reported in it: never once the refresh is gone
};
