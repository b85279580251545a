#include "platform/HttpClient.h"

#include "platform/CurlLibrary.h"
#include "platform/Url.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <exception>
#include <map>
#include <mutex>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto ProgressInterval = std::chrono::milliseconds(40);
constexpr long ReceiveBufferSize = 512 * 1024;
// What browsers allow per host over HTTP/1.1; HTTP/2 multiplexes over one.
constexpr long MaxConnectionsPerHost = 6;

// libcurl is loaded, and started once, by the first client (or earlier, by PreloadCurl).
void GlobalInit() {
    try {
        Curl();
    } catch (const CurlUnavailable& error) {
        throw HttpError(std::string("cannot start the HTTP client: ") + error.what());
    }
}

// A fact of the answer that decides the outcome: a libcurl that cannot tell it fails the request
// instead of leaving a default value to be taken for the truth.
template <typename Value>
Value Info(CURL* easy, CURLINFO info, const char* what, const std::string& url) {
    Value value{};
    if (const CURLcode code = Curl().easy_getinfo(easy, info, &value); code != CURLE_OK)
        throw HttpError(std::string("cannot read the ") + what + " of the answer (" +
                        Curl().easy_strerror(code) + "): " + url);
    return value;
}

// A handler or sink failure becomes the request's error, keeping its reason.
HttpError ErrorOf(const std::exception_ptr& failure, const std::string& url) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        return error;
    } catch (const std::exception& error) {
        return HttpError(std::string(error.what()) + ": " + url);
    } catch (...) {
        return HttpError("Request failed: " + url);
    }
}

// Case-insensitive prefix test for header names and schemes.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A header line's value without the blanks around it.
std::string HeaderValue(std::string_view line, std::size_t nameLength) {
    std::string_view value = line.substr(nameLength);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

bool IsIdentity(const std::string& encoding) {
    return encoding.empty() || (encoding.size() == 8 && StartsWithNoCase(encoding, "identity"));
}

// A copy of the client's headers with If-Range: date added, for one request.
curl_slist* WithIfRange(const curl_slist* headers, std::int64_t date, const std::string& url) {
    curl_slist* list = nullptr;
    const auto append = [&](const std::string& line) {
        curl_slist* longer = Curl().slist_append(list, line.c_str());
        if (longer == nullptr) {
            Curl().slist_free_all(list);
            throw HttpError("cannot configure a request (out of memory): " + url);
        }
        list = longer;
    };
    for (const curl_slist* header = headers; header != nullptr; header = header->next)
        append(header->data);
    append("If-Range: " + HttpDate(date));
    return list;
}

// The words of a read timeout, also those every later request to a silent server ends with.
std::string ReadTimedOut(int milliseconds) {
    return "Read timed out after " + std::to_string(milliseconds) + " ms";
}

HttpError SilentServerError(const std::string& firstTimeout, const std::string& url) {
    return HttpError("the server did not answer earlier (" + firstTimeout + "): " + url,
                     HttpError::Kind::NoAnswer);
}

bool IsHttps(const std::string& url) {
    return url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
               return (a | 0x20) == b || a == b;
           });
}

} // namespace

// One request, owned by the client from its start until its end has been reported.
struct Transfer {
    HttpClient::Impl* Owner = nullptr;
    HttpClient::RequestId Id = 0;
    CURL* Easy = nullptr;
    std::string Url;    // as errors name it
    std::string Query;  // sent after Url
    std::string Server; // its origin with the port ("http://host:80"), as the silent marks name it
    HttpClient::BodySink Sink;
    HttpClient::WorkHandlers Handlers;
    HttpClient::EndHandler OnEnd;
    bool WholeReplyOnly = false; // a GET: only a final plain 200 carries the file
    int ReadTimeoutMs = 15000;
    long SlowestRate = 1024; // bytes per second ...
    long SlowestRateSeconds = 60; // ... over this many seconds in a row
    int DeadlineMs = 0; // > 0: the longest the whole request may take
    std::int64_t ExactLength = -1; // >= 0: the file's length, and the most it may hold in all
    std::int64_t MostBytes = -1;   // > 0: the most the file may hold in all
    std::int64_t RangeStart = 0;   // > 0: only the file from this byte on was asked for
    std::optional<std::int64_t> IfRangeDate;
    std::function<void(const HttpClient::BodyStart&)> Starts;
    curl_slist* OwnHeaders = nullptr; // the client's headers and If-Range, for this request alone
    // Of the last response's header block (a redirect's are forgotten).
    std::string ContentEncoding;
    std::string ContentRange;
    std::string Date;
    bool Chunked = false;
    char ErrorText[CURL_ERROR_SIZE] = {};

    bool Heard = false;       // a byte of an answer came, a header's at least
    bool Judged = false;      // the final answer was found to carry the file (Offset, Whole)
    bool BodyStarted = false; // the sink has been handed bytes
    bool BeginNoticed = false;
    std::int64_t Offset = 0;   // the byte of the file the body begins at
    std::int64_t Whole = -1;   // the whole file's length, -1 when unknown
    std::int64_t Received = 0; // of the body
    std::int64_t Noticed = -1;
    Clock::time_point Started;
    Clock::time_point LastByte;
    Clock::time_point LastNotice;

    bool Cancelled = false;
    bool Dropped = false; // cancelled: ends unreported
    bool TimedOut = false;
    bool PastDeadline = false;
    bool Ended = false;    // off the multi handle
    bool Reported = false; // its end handed to OnEnd
    CURLcode Code = CURLE_OK;
    std::exception_ptr Failure;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (Easy != nullptr) Curl().easy_cleanup(Easy);
        Curl().slist_free_all(OwnHeaders);
    }
};

namespace {

// A whole file's length (-1: none) that differs from the exact length, or passes the most the file
// may hold, fails the GET before its body.
void CheckAnnouncedLength(const Transfer& t, std::int64_t announced) {
    if (t.ExactLength >= 0 && announced >= 0 && announced != t.ExactLength)
        throw HttpError("the server announced " + std::to_string(announced) + " bytes instead of " +
                            std::to_string(t.ExactLength) + ": " + t.Url,
                        HttpError::Kind::WrongLength);
    if (t.MostBytes > 0 && announced > t.MostBytes)
        throw HttpError("the server announced " + std::to_string(announced) + " bytes, more than the " +
                            std::to_string(t.MostBytes) + " a file may have: " + t.Url,
                        HttpError::Kind::TooLarge);
}

struct ByteRange {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int64_t Total = 0;
};

bool ReadNumber(std::string_view& text, std::int64_t& number) {
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || rest == text.data() || number < 0) return false;
    text.remove_prefix(static_cast<std::size_t>(rest - text.data()));
    return true;
}

// "bytes FIRST-LAST/TOTAL" and nothing else: an unknown total ("*") or a list of ranges is no
// answer to the one open range asked.
std::optional<ByteRange> ParseContentRange(std::string_view text) {
    ByteRange range;
    if (!StartsWithNoCase(text, "bytes ")) return std::nullopt;
    text.remove_prefix(6);
    if (!ReadNumber(text, range.First) || !text.starts_with('-')) return std::nullopt;
    text.remove_prefix(1);
    if (!ReadNumber(text, range.Last) || !text.starts_with('/')) return std::nullopt;
    text.remove_prefix(1);
    if (!ReadNumber(text, range.Total) || !text.empty()) return std::nullopt;
    return range;
}

struct Framing {
    std::int64_t Offset = 0;
    std::int64_t Whole = -1;
};

// Whether the final answer (status, Content-Length: -1 when none) carries the file, and where its
// body lies in it; throws the HttpError that fails the GET otherwise.
Framing JudgeFraming(const Transfer& t, long status, std::int64_t length) {
    const bool rest = status == 206 && t.RangeStart > 0;
    // Any other success status is not the file: 204 has no body, 206 a part of it that was never
    // asked for, a 3xx without Location the server's page about the move.
    if (status != 200 && !rest)
        throw HttpError("HTTP status " + std::to_string(status) + " instead of 200: " + t.Url,
                        HttpError::Kind::Other, status);
    if (!IsIdentity(t.ContentEncoding))
        throw HttpError("the server sent the file compressed (Content-Encoding: " + t.ContentEncoding +
                            "): " + t.Url,
                        HttpError::Kind::Compressed);
    if (!rest) {
        CheckAnnouncedLength(t, length);
        return {0, length};
    }
    const std::optional<ByteRange> range = ParseContentRange(t.ContentRange);
    if (!range || range->First != t.RangeStart || range->Last + 1 != range->Total)
        throw HttpError("the server answered the range from byte " + std::to_string(t.RangeStart) +
                            " with Content-Range \"" + t.ContentRange + "\": " + t.Url,
                        HttpError::Kind::BadRange, status);
    if (length >= 0 && length != range->Total - range->First)
        throw HttpError("the server's Content-Length " + std::to_string(length) +
                            " does not fit its Content-Range \"" + t.ContentRange + "\": " + t.Url,
                        HttpError::Kind::BadRange, status);
    // The rest of a file of another length is no rest of the file whose beginning is kept.
    if (t.ExactLength >= 0 && range->Total != t.ExactLength)
        throw HttpError("the server's Content-Range \"" + t.ContentRange + "\" is of a file of " +
                            std::to_string(range->Total) + " bytes instead of " +
                            std::to_string(t.ExactLength) + ": " + t.Url,
                        HttpError::Kind::BadRange, status);
    CheckAnnouncedLength(t, range->Total);
    return {range->First, range->Total};
}

// Throws when bytes more of the body would pass its bound: on a 206 the end of its range (also
// when no Content-Length says so), else the exact length, else the most the file may hold.
void CheckBodyBound(const Transfer& t, std::int64_t bytes) {
    const std::int64_t reach = t.Offset + t.Received + bytes;
    if (t.Offset > 0 && reach > t.Whole)
        throw HttpError("the server sent more than its Content-Range \"" + t.ContentRange + "\": " + t.Url,
                        HttpError::Kind::BadRange, 206);
    if (t.ExactLength >= 0 && reach > t.ExactLength)
        throw HttpError("the server sent more than " + std::to_string(t.ExactLength) + " bytes: " + t.Url,
                        HttpError::Kind::WrongLength);
    if (t.MostBytes > 0 && reach > t.MostBytes)
        throw HttpError("the server sent more than the " + std::to_string(t.MostBytes) +
                            " bytes a file may have: " + t.Url,
                        HttpError::Kind::TooLarge);
}

// -1 is curl's "none"; a year like 2147483647 parses but no file can carry it.
std::optional<std::int64_t> LastModifiedOf(const Transfer& t) {
    const curl_off_t stamp = Info<curl_off_t>(t.Easy, CURLINFO_FILETIME_T, "Last-Modified", t.Url);
    if (stamp != -1 && IsFileTimeInRange(stamp)) return stamp;
    return std::nullopt;
}

// Read by the same parser as Last-Modified, so that the two compare as the server meant them.
std::optional<std::int64_t> DateOf(const Transfer& t) {
    if (t.Date.empty()) return std::nullopt;
    const std::int64_t stamp = Curl().getdate(t.Date.c_str(), nullptr);
    if (stamp != -1 && IsFileTimeInRange(stamp)) return stamp;
    return std::nullopt;
}

// The final answer is judged once, before its body's first byte or, for an empty body, at its end.
void Judge(Transfer& t) {
    if (t.Judged) return;
    const long status = Info<long>(t.Easy, CURLINFO_RESPONSE_CODE, "status", t.Url);
    const Framing framing = JudgeFraming(
        t, status, Info<curl_off_t>(t.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, "Content-Length", t.Url));
    t.Offset = framing.Offset;
    t.Whole = framing.Whole;
    t.Judged = true;
}

} // namespace

struct HttpClient::Impl {
    struct SocketWatch {
        QSocketNotifier* Read = nullptr;
        QSocketNotifier* Write = nullptr;
    };

    CURLM* Multi = nullptr;
    curl_slist* Headers = nullptr;
    int ReadTimeoutMs = 15000;
    long SlowestRate = 1024;
    long SlowestRateSeconds = 60;
    long Connections = 0;
    bool SweepQueued = false;
    HttpClient::RequestId LastId = 0;

    QObject Context; // parent of the notifiers and timers; their connections end with it
    QTimer* CurlTimer = nullptr;
    QTimer* Watchdog = nullptr;
    std::map<curl_socket_t, SocketWatch> Sockets;
    std::map<HttpClient::RequestId, std::unique_ptr<Transfer>> Transfers; // not reported yet
    std::vector<Transfer*> Running;    // on the multi handle
    std::vector<Transfer*> Unreported; // ended, OnEnd not called yet
    bool Reporting = false;
    // The servers that did not answer: the words of the first read timeout of each.
    std::map<std::string, std::string> SilentServers;

    Impl();
    ~Impl();

    HttpClient::RequestId Start(std::unique_ptr<Transfer> t, bool head);
    void Configure(Transfer& t, bool head);
    void FailAll(const std::string& reason);
    HttpOutcome Outcome(const Transfer& t) const;
    HttpResponse Answer(const Transfer& t) const;
    void Report(Transfer& t);

    // After curl did work: collects the ended requests, gives work notices, reports the ends.
    void Settle();
    void Drain();
    void End(Transfer& t, CURLcode code);
    void Notice(Transfer& t);
    void CheckReadTimeouts();
    void MarkSilent(const Transfer& first);
    void QueueSweep();

    void Watch(curl_socket_t socket, int what);
    void Unwatch(curl_socket_t socket);
    void SetNotifier(QSocketNotifier*& notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted,
                     int flag);
    void Act(curl_socket_t socket, int flag);

    static int OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*);
    static int OnTimer(CURLM*, long milliseconds, void* self);
    static size_t OnBody(char* data, size_t size, size_t count, void* transfer);
    static size_t OnHeader(char* data, size_t size, size_t count, void* transfer);
};

HttpClient::Impl::Impl() {
    GlobalInit();
    Multi = Curl().multi_init();
    if (Multi == nullptr) throw HttpError("cannot start the HTTP client");
    Headers = Curl().slist_append(nullptr, "Accept: text/html, */*");
    // Without it a server may compress, and the compressed stream would be taken for the file.
    if (Headers != nullptr) Headers = Curl().slist_append(Headers, "Accept-Encoding: identity");
    // Every answer may have changed since a cache between us and the server stored it: a cache
    // must check with the server first (HTTP/1.1 caches read the first, HTTP/1.0 ones the second).
    if (Headers != nullptr) Headers = Curl().slist_append(Headers, "Cache-Control: no-cache");
    if (Headers != nullptr) Headers = Curl().slist_append(Headers, "Pragma: no-cache");
    const bool configured =
        Headers != nullptr &&
        Curl().multi_setopt(Multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket) == CURLM_OK &&
        Curl().multi_setopt(Multi, CURLMOPT_SOCKETDATA, this) == CURLM_OK &&
        Curl().multi_setopt(Multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer) == CURLM_OK &&
        Curl().multi_setopt(Multi, CURLMOPT_TIMERDATA, this) == CURLM_OK &&
        Curl().multi_setopt(Multi, CURLMOPT_MAX_HOST_CONNECTIONS, MaxConnectionsPerHost) == CURLM_OK &&
        Curl().multi_setopt(Multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX) == CURLM_OK;
    if (!configured) {
        Curl().slist_free_all(Headers);
        Curl().multi_cleanup(Multi);
        throw HttpError("cannot configure the HTTP client");
    }

    CurlTimer = new QTimer(&Context);
    CurlTimer->setSingleShot(true);
    CurlTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(CurlTimer, &QTimer::timeout, &Context, [this] { Act(CURL_SOCKET_TIMEOUT, 0); });
    Watchdog = new QTimer(&Context);
    QObject::connect(Watchdog, &QTimer::timeout, &Context, [this] { CheckReadTimeouts(); });
}

HttpClient::Impl::~Impl() {
    for (Transfer* t : Running)
        Curl().multi_remove_handle(Multi, t->Easy);
    Transfers.clear();
    Curl().multi_cleanup(Multi);
    Curl().slist_free_all(Headers);
}

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetReadTimeout(int milliseconds) {
    m_impl->ReadTimeoutMs = milliseconds;
}

int HttpClient::ReadTimeout() const {
    return m_impl->ReadTimeoutMs;
}

void HttpClient::SetSlowestRate(long bytesPerSecond, long seconds) {
    // libcurl reads 0 as "no limit": every request must have one.
    if (bytesPerSecond <= 0 || seconds <= 0)
        throw std::invalid_argument("the slowest acceptable rate needs bytes per second and seconds above 0");
    m_impl->SlowestRate = bytesPerSecond;
    m_impl->SlowestRateSeconds = seconds;
}

long HttpClient::ConnectionsOpened() const {
    return m_impl->Connections;
}

std::size_t HttpClient::Pending() const {
    return m_impl->Transfers.size();
}

bool HttpClient::Silent(const std::string& url) const {
    return m_impl->SilentServers.contains(ServerOfUrl(url));
}

void HttpClient::ForgetSilentServers() {
    m_impl->SilentServers.clear();
}

// The request may be inside a curl call further down the stack: it leaves the multi handle
// from the event loop.
void HttpClient::Cancel(RequestId id) {
    const auto found = m_impl->Transfers.find(id);
    if (found == m_impl->Transfers.end()) return;
    // Only marked: one of its handlers may be running right now.
    Transfer& t = *found->second;
    t.Dropped = true;
    t.Cancelled = true;
    m_impl->QueueSweep();
}

HttpClient::RequestId HttpClient::StartHead(const std::string& url, EndHandler onEnd,
                                            const std::string& query) {
    auto t = std::make_unique<Transfer>();
    t->Url = url;
    t->Query = query;
    t->OnEnd = std::move(onEnd);
    return m_impl->Start(std::move(t), true);
}

HttpClient::RequestId HttpClient::StartGet(GetRequest request, EndHandler onEnd) {
    auto t = std::make_unique<Transfer>();
    t->Url = std::move(request.Url);
    t->Query = std::move(request.Query);
    t->Sink = std::move(request.Sink);
    t->Handlers = std::move(request.Work);
    t->DeadlineMs = request.DeadlineMs;
    t->ExactLength = request.ExactLength;
    t->MostBytes = request.MostBytes;
    t->RangeStart = request.RangeStart;
    t->IfRangeDate = request.IfRangeDate;
    t->Starts = std::move(request.Starts);
    t->WholeReplyOnly = true;
    t->OnEnd = std::move(onEnd);
    return m_impl->Start(std::move(t), false);
}

// A request that cannot even start ends like any other: reported from the event loop.
HttpClient::RequestId HttpClient::Impl::Start(std::unique_ptr<Transfer> owned, bool head) {
    Transfer& t = *owned;
    t.Owner = this;
    t.Id = ++LastId;
    t.ReadTimeoutMs = ReadTimeoutMs;
    t.SlowestRate = SlowestRate;
    t.SlowestRateSeconds = SlowestRateSeconds;
    t.Started = t.LastByte = t.LastNotice = Clock::now();
    t.Server = ServerOfUrl(t.Url);
    Transfers.emplace(t.Id, std::move(owned));
    try {
        // It would only wait out one more read timeout.
        if (const auto silent = SilentServers.find(t.Server); silent != SilentServers.end())
            throw SilentServerError(silent->second, t.Url);
        t.Easy = Curl().easy_init();
        if (t.Easy == nullptr) throw HttpError("cannot start a request: " + t.Url);
        Configure(t, head);
        if (const CURLMcode code = Curl().multi_add_handle(Multi, t.Easy); code != CURLM_OK)
            throw HttpError(std::string("cannot start a request (") + Curl().multi_strerror(code) +
                            "): " + t.Url);
    } catch (...) {
        t.Failure = std::current_exception();
        t.Ended = true;
        Unreported.push_back(&t);
        QueueSweep();
        return t.Id;
    }
    Running.push_back(&t);
    const int tick = std::clamp(t.ReadTimeoutMs / 8, 10, 500);
    if (!Watchdog->isActive() || Watchdog->interval() > tick) Watchdog->start(tick);
    return t.Id;
}

// Every option is checked: a libcurl that refuses one (an old version, a protocol left out of
// its build) must not send a request that is less safe than the one asked for.
void HttpClient::Impl::Configure(Transfer& t, bool head) {
    CURL* h = t.Easy;
    const bool https = IsHttps(t.Url);
    CURLcode failed = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (failed == CURLE_OK) failed = Curl().easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, t.ErrorText);
    const std::string asked = t.Url + t.Query;
    set(CURLOPT_URL, asked.c_str());
    set(CURLOPT_HTTPHEADER, Headers);
    set(CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // One answer on the way must not turn every later request into plain text.
    set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_FILETIME, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // Beside our own watchdog, which only sees whether bytes come at all.
    set(CURLOPT_LOW_SPEED_LIMIT, t.SlowestRate);
    set(CURLOPT_LOW_SPEED_TIME, t.SlowestRateSeconds);
    set(CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    set(CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(head ? CURLOPT_NOBODY : CURLOPT_HTTPGET, 1L);
    if (t.RangeStart > 0) {
        // libcurl's range option leaves both answers to us; its resume option would refuse a 200.
        set(CURLOPT_RANGE, (std::to_string(t.RangeStart) + "-").c_str());
        if (t.IfRangeDate && !HttpDate(*t.IfRangeDate).empty()) {
            t.OwnHeaders = WithIfRange(Headers, *t.IfRangeDate, t.Url);
            set(CURLOPT_HTTPHEADER, t.OwnHeaders);
        }
    }
    // Requests to an https server that speaks HTTP/2 share its one connection.
    if (https) set(CURLOPT_PIPEWAIT, 1L);
    if (failed != CURLE_OK)
        throw HttpError(std::string("cannot configure a request (") + Curl().easy_strerror(failed) +
                        "): " + t.Url);
}

HttpOutcome HttpClient::Impl::Outcome(const Transfer& t) const {
    try {
        return {Answer(t), std::nullopt};
    } catch (const HttpError& error) {
        return {{}, error};
    }
}

// The request's response, or the HttpError that ends it.
HttpResponse HttpClient::Impl::Answer(const Transfer& t) const {
    const std::string& url = t.Url;
    if (t.Failure) throw ErrorOf(t.Failure, url);
    if (t.Cancelled) throw HttpError("Disconnected: " + url);
    if (t.PastDeadline)
        throw HttpError("Took longer than " + std::to_string(t.DeadlineMs) + " ms in all: " + url,
                        HttpError::Kind::NoAnswer);
    if (t.TimedOut) throw HttpError(ReadTimedOut(t.ReadTimeoutMs) + ": " + url, HttpError::Kind::NoAnswer);
    if (t.Code != CURLE_OK) {
        const std::string detail = t.ErrorText[0] != '\0' ? t.ErrorText : Curl().easy_strerror(t.Code);
        // Neither of our own limits ended it (checked above) and we set no libcurl timeout: this is
        // the low-speed limit (libcurl's default connect timeout, 300 s, lies past the read timeout).
        if (t.Code == CURLE_OPERATION_TIMEDOUT)
            throw HttpError("the server is too slow: " + url + " (" + detail + ")", HttpError::Kind::TooSlow);
        const bool noAnswer = t.Code == CURLE_COULDNT_RESOLVE_HOST || t.Code == CURLE_COULDNT_CONNECT;
        // The status only names the failure; 0 when libcurl cannot tell it is "none".
        long status = 0;
        if (t.Code == CURLE_HTTP_RETURNED_ERROR &&
            Curl().easy_getinfo(t.Easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
            status = 0;
        // "Range Not Satisfiable": the bytes there are not the beginning of the server's file.
        const HttpError::Kind kind = noAnswer                            ? HttpError::Kind::NoAnswer
                                     : status == 416 && t.RangeStart > 0 ? HttpError::Kind::BadRange
                                                                         : HttpError::Kind::Other;
        throw HttpError(detail + ": " + url, kind, status);
    }
    HttpResponse response;
    response.Status = Info<long>(t.Easy, CURLINFO_RESPONSE_CODE, "status", url);
    const long version = Info<long>(t.Easy, CURLINFO_HTTP_VERSION, "HTTP version", url);
    response.Framed = t.Chunked || version >= CURL_HTTP_VERSION_2_0;
    response.ContentLength = Info<curl_off_t>(t.Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, "Content-Length", url);
    if (t.WholeReplyOnly) {
        // An empty body never reached OnBody, where the answer is judged first.
        const Framing framing = JudgeFraming(t, response.Status, response.ContentLength);
        response.ContentLength = framing.Whole;
        response.Offset = framing.Offset;
    }
    response.LastModified = LastModifiedOf(t);
    response.Date = DateOf(t);
    return response;
}

void HttpClient::Impl::Settle() {
    Drain();
    // Handlers may start or cancel requests: the lists are read afresh after each of them.
    for (const HttpClient::RequestId id : [this] {
             std::vector<HttpClient::RequestId> ids;
             for (const Transfer* t : Running) ids.push_back(t->Id);
             return ids;
         }()) {
        const auto found = Transfers.find(id);
        if (found != Transfers.end() && !found->second->Ended) Notice(*found->second);
    }
    // A handler that runs further requests' ends itself would report them out of order.
    if (Reporting) return;
    // Ended however the reporting leaves, a throwing end handler included: it must never silence
    // the client, and the ends it kept from being reported go out from the event loop.
    struct ReportingScope {
        Impl& Client;
        explicit ReportingScope(Impl& client) : Client(client) { Client.Reporting = true; }
        ~ReportingScope() {
            Client.Reporting = false;
            if (!Client.Unreported.empty()) Client.QueueSweep();
        }
        ReportingScope(const ReportingScope&) = delete;
        ReportingScope& operator=(const ReportingScope&) = delete;
    } reporting(*this);
    while (!Unreported.empty()) {
        Transfer* t = Unreported.front();
        Unreported.erase(Unreported.begin());
        Report(*t);
    }
}

// The last work notices of a whole body, then the end handler; the request is gone afterwards.
// A notice handler may cancel the request: then its end is not reported.
void HttpClient::Impl::Report(Transfer& t) {
    t.Reported = true;
    HttpOutcome outcome = Outcome(t);
    if (!t.Dropped && !outcome.Error && t.WholeReplyOnly) {
        try {
            const HttpResponse& response = outcome.Response;
            if (!t.BodyStarted && t.Starts)
                t.Starts({response.Offset, response.ContentLength, response.LastModified, response.Date});
            // An empty body still begins and ends; the last count lets a window show 100%.
            if (!t.Dropped && !t.BeginNoticed && t.Handlers.Begin) t.Handlers.Begin(response.ContentLength);
            if (!t.Dropped && t.Handlers.Progress) t.Handlers.Progress(response.Offset + t.Received);
            if (!t.Dropped && t.Handlers.End) t.Handlers.End();
        } catch (...) {
            outcome = {{}, ErrorOf(std::current_exception(), t.Url)};
        }
    }
    const HttpClient::EndHandler onEnd = t.Dropped ? nullptr : std::move(t.OnEnd);
    Transfers.erase(t.Id);
    if (onEnd) onEnd(outcome);
}

void HttpClient::Impl::Drain() {
    int left = 0;
    while (CURLMsg* message = Curl().multi_info_read(Multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Found by its handle, not through CURLINFO_PRIVATE: a lookup that cannot fail, so no
        // request is left running for ever because libcurl could not name it.
        const auto found = std::find_if(Running.begin(), Running.end(),
                                        [&](const Transfer* t) { return t->Easy == message->easy_handle; });
        if (found != Running.end()) End(**found, message->data.result);
    }
}

void HttpClient::Impl::End(Transfer& t, CURLcode code) {
    // Only counted for the tests of connection reuse; nothing is decided by it.
    long opened = 0;
    if (Curl().easy_getinfo(t.Easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) Connections += opened;
    Curl().multi_remove_handle(Multi, t.Easy);
    t.Code = code;
    t.Ended = true;
    std::erase(Running, &t);
    Unreported.push_back(&t);
    if (Running.empty()) Watchdog->stop();
}

// Begin once the body has started, then progress at most every 40 ms. A handler that throws
// fails its request with the reason.
void HttpClient::Impl::Notice(Transfer& t) {
    if (t.Cancelled || !t.BodyStarted) return;
    const Clock::time_point now = Clock::now();
    try {
        if (!t.BeginNoticed) {
            t.BeginNoticed = true;
            if (t.Handlers.Begin) t.Handlers.Begin(t.Whole);
            if (t.Cancelled) return;
        }
        if (t.Received != t.Noticed && now - t.LastNotice >= ProgressInterval) {
            t.LastNotice = now;
            t.Noticed = t.Received;
            if (t.Handlers.Progress) t.Handlers.Progress(t.Offset + t.Received);
        }
    } catch (...) {
        t.Failure = std::current_exception();
        t.Cancelled = true;
        QueueSweep();
    }
}

void HttpClient::Impl::CheckReadTimeouts() {
    const Clock::time_point now = Clock::now();
    bool any = false;
    for (Transfer* t : std::vector<Transfer*>(Running)) {
        // Ended in this round already, with a silent server's other requests.
        if (t->Ended) continue;
        const bool idle = now - t->LastByte > std::chrono::milliseconds(t->ReadTimeoutMs);
        const bool pastDeadline = t->DeadlineMs > 0 && now - t->Started > std::chrono::milliseconds(t->DeadlineMs);
        if (!idle && !pastDeadline) continue;
        // No byte in a whole read timeout is the server's silence, whichever limit is reached first
        // (a deadline as long as the read timeout is reached in the same round).
        const bool silent = idle && !t->Heard;
        t->PastDeadline = pastDeadline && !silent;
        t->TimedOut = !t->PastDeadline;
        End(*t, CURLE_OPERATION_TIMEDOUT);
        if (silent) MarkSilent(*t);
        any = true;
    }
    if (any) Settle();
}

// Its other requests that have had no byte yet would only time out a little later, one by one.
void HttpClient::Impl::MarkSilent(const Transfer& first) {
    if (first.Server.empty()) return;
    const std::string words = ReadTimedOut(first.ReadTimeoutMs);
    SilentServers.emplace(first.Server, words);
    for (Transfer* t : std::vector<Transfer*>(Running)) {
        if (t->Server != first.Server || t->Heard) continue;
        t->Failure = std::make_exception_ptr(SilentServerError(words, t->Url));
        End(*t, CURLE_ABORTED_BY_CALLBACK);
    }
}

// Cancelled requests leave the multi handle from the event loop, never from inside a curl call.
void HttpClient::Impl::QueueSweep() {
    if (SweepQueued) return;
    SweepQueued = true;
    QTimer::singleShot(0, &Context, [this] {
        SweepQueued = false;
        for (Transfer* t : std::vector<Transfer*>(Running))
            if (t->Cancelled) End(*t, CURLE_ABORTED_BY_CALLBACK);
        Settle();
    });
}

void HttpClient::Impl::Act(curl_socket_t socket, int flag) {
    int running = 0;
    if (const CURLMcode code = Curl().multi_socket_action(Multi, socket, flag, &running); code != CURLM_OK)
        FailAll(std::string("the HTTP client failed (") + Curl().multi_strerror(code) + ")");
    Settle();
}

// The multi handle itself failed: no running request can be trusted to end on its own.
void HttpClient::Impl::FailAll(const std::string& reason) {
    for (Transfer* t : std::vector<Transfer*>(Running)) {
        if (!t->Failure) t->Failure = std::make_exception_ptr(HttpError(reason + ": " + t->Url));
        End(*t, CURLE_ABORTED_BY_CALLBACK);
    }
}

void HttpClient::Impl::Watch(curl_socket_t socket, int what) {
    SocketWatch& watch = Sockets[socket];
    SetNotifier(watch.Read, socket, QSocketNotifier::Read, (what & CURL_POLL_IN) != 0, CURL_CSELECT_IN);
    SetNotifier(watch.Write, socket, QSocketNotifier::Write, (what & CURL_POLL_OUT) != 0, CURL_CSELECT_OUT);
}

void HttpClient::Impl::SetNotifier(QSocketNotifier*& notifier, curl_socket_t socket, QSocketNotifier::Type type,
                                   bool wanted, int flag) {
    if (!wanted) {
        if (notifier != nullptr) notifier->setEnabled(false);
        return;
    }
    if (notifier == nullptr) {
        notifier = new QSocketNotifier(static_cast<qintptr>(socket), type, &Context);
        QObject::connect(notifier, &QSocketNotifier::activated, &Context,
                         [this, socket, flag] { Act(socket, flag); });
    }
    notifier->setEnabled(true);
}

// Called from inside curl, maybe from the notifier's own activation: deleted later.
void HttpClient::Impl::Unwatch(curl_socket_t socket) {
    const auto found = Sockets.find(socket);
    if (found == Sockets.end()) return;
    for (QSocketNotifier* notifier : {found->second.Read, found->second.Write}) {
        if (notifier == nullptr) continue;
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    Sockets.erase(found);
}

int HttpClient::Impl::OnSocket(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    if (what == CURL_POLL_REMOVE)
        impl->Unwatch(socket);
    else
        impl->Watch(socket, what);
    return 0;
}

int HttpClient::Impl::OnTimer(CURLM*, long milliseconds, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (milliseconds < 0)
        impl->CurlTimer->stop();
    else
        impl->CurlTimer->start(static_cast<int>(std::min<long>(milliseconds, INT_MAX)));
    return 0;
}

size_t HttpClient::Impl::OnBody(char* data, size_t size, size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    const size_t bytes = size * count;
    if (t->Cancelled) return CURL_WRITEFUNC_ERROR;
    try {
        // Judged before the first byte reaches the sink, so no other reply is ever written.
        if (t->WholeReplyOnly) Judge(*t);
        // The piece that would pass the body's bound is refused whole: the sink never holds more.
        CheckBodyBound(*t, static_cast<std::int64_t>(bytes));
        if (!t->BodyStarted && t->Starts) t->Starts({t->Offset, t->Whole, LastModifiedOf(*t), DateOf(*t)});
        t->BodyStarted = true;
        if (t->Sink) t->Sink(std::string_view(data, bytes));
        t->Received += static_cast<std::int64_t>(bytes);
        t->LastByte = Clock::now();
    } catch (...) {
        t->Failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

size_t HttpClient::Impl::OnHeader(char* data, size_t size, size_t count, void* transfer) {
    auto* t = static_cast<Transfer*>(transfer);
    t->LastByte = Clock::now();
    t->Heard = true;
    const std::string_view line(data, size * count);
    // Each response (a redirect, a 100 Continue, the final answer) starts a header block of its own.
    if (line.starts_with("HTTP/")) {
        t->ContentEncoding.clear();
        t->ContentRange.clear();
        t->Date.clear();
        t->Chunked = false;
    } else if (StartsWithNoCase(line, "content-encoding:")) {
        t->ContentEncoding = HeaderValue(line, 17);
    } else if (StartsWithNoCase(line, "content-range:")) {
        t->ContentRange = HeaderValue(line, 14);
    } else if (StartsWithNoCase(line, "date:")) {
        t->Date = HeaderValue(line, 5);
    } else if (StartsWithNoCase(line, "transfer-encoding:")) {
        const std::string value = HeaderValue(line, 18);
        t->Chunked = value.size() >= 7 && StartsWithNoCase(std::string_view(value).substr(value.size() - 7), "chunked");
    }
    return t->Cancelled ? 0 : size * count;
}

} // namespace platform
