#include "platform/HttpClient.h"

#include <chrono>
#include <curl/curl.h>
#include <exception>
#include <mutex>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto ProgressInterval = std::chrono::milliseconds(40);
constexpr long ReceiveBufferSize = 512 * 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A handler or sink failure becomes the request's error, keeping its reason.
[[noreturn]] void Fail(const std::exception_ptr& failure, const std::string& url) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& error) {
        throw HttpError(std::string(error.what()) + ": " + url);
    } catch (...) {
        throw HttpError("Request failed: " + url);
    }
}

// Marks the handle busy for one request. A handler that pumps messages can start another
// request on this client; reusing the handle mid-transfer would reset the running request's
// sink and let it end as a success with bytes missing, so the second request is refused.
class RunningRequest {
public:
    RunningRequest(bool& running, const std::string& url) : m_running(running) {
        if (m_running) throw HttpError("Another request is still running: " + url);
        m_running = true;
    }
    ~RunningRequest() { m_running = false; }
    RunningRequest(const RunningRequest&) = delete;
    RunningRequest& operator=(const RunningRequest&) = delete;

private:
    bool& m_running;
};

} // namespace

struct HttpClient::Impl {
    CURL* Handle = nullptr;
    curl_slist* Headers = nullptr;
    char ErrorText[CURL_ERROR_SIZE] = {};
    int ReadTimeoutMs = 15000;
    long Connections = 0;
    bool Running = false;
    bool FreshConnection = false;

    // State of the request in progress.
    std::string Url;
    const BodySink* Sink = nullptr;
    const WorkHandlers* Handlers = nullptr;
    bool Began = false;
    bool WholeReplyOnly = false; // a GET: only a final 200 carries the file
    bool Cancelled = false;
    std::exception_ptr Failure;
    std::int64_t Received = 0;
    Clock::time_point LastByte;
    Clock::time_point LastNotice;
    bool TimedOut = false;

    void Prepare(const std::string& url, bool head);
    HttpResponse Perform(const std::string& url);
    void FinishBody(const std::string& url);
    void BeginBody();
    void RequireWholeReply(const std::string& url) const;
    bool Notify(Clock::time_point now, bool force = false);

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {
    GlobalInit();
    CURL* h = curl_easy_init();
    if (h == nullptr) throw HttpError("cannot start the HTTP client");
    m_impl->Handle = h;
    m_impl->Headers = curl_slist_append(nullptr, "Accept: text/html, */*");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_impl->Headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    curl_easy_setopt(h, CURLOPT_PROXY, ""); // an empty proxy also ignores http_proxy and friends
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_impl->ErrorText);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, m_impl.get());
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, m_impl.get());
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(m_impl->Handle);
    curl_slist_free_all(m_impl->Headers);
}

void HttpClient::SetReadTimeout(int milliseconds) {
    m_impl->ReadTimeoutMs = milliseconds;
}

int HttpClient::ReadTimeout() const {
    return m_impl->ReadTimeoutMs;
}

long HttpClient::ConnectionsOpened() const {
    return m_impl->Connections;
}

void HttpClient::Disconnect() {
    m_impl->Cancelled = true;
    m_impl->FreshConnection = true;
}

HttpResponse HttpClient::Head(const std::string& url) {
    const RunningRequest running(m_impl->Running, url);
    m_impl->Prepare(url, true);
    return m_impl->Perform(url);
}

HttpResponse HttpClient::Get(const std::string& url, const BodySink& sink, Notices notices) {
    static const WorkHandlers None;
    const RunningRequest running(m_impl->Running, url);
    m_impl->Prepare(url, false);
    m_impl->Sink = &sink;
    m_impl->Handlers = notices == Notices::Reported ? &Work : &None;
    m_impl->WholeReplyOnly = true;
    const HttpResponse response = m_impl->Perform(url);
    // An empty reply (204) never reaches the body callback's check.
    m_impl->RequireWholeReply(url);
    m_impl->FinishBody(url);
    return response;
}

void HttpClient::Impl::Prepare(const std::string& url, bool head) {
    Url = url;
    curl_easy_setopt(Handle, CURLOPT_URL, Url.c_str());
    if (head)
        curl_easy_setopt(Handle, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(Handle, CURLOPT_HTTPGET, 1L);
    // A disconnect drops the kept-alive connection, also one made between requests.
    curl_easy_setopt(Handle, CURLOPT_FRESH_CONNECT, FreshConnection ? 1L : 0L);
    FreshConnection = false;
    ErrorText[0] = '\0';
    Sink = nullptr;
    Handlers = nullptr;
    Began = false;
    WholeReplyOnly = false;
    Cancelled = false;
    TimedOut = false;
    Failure = nullptr;
    Received = 0;
    LastByte = LastNotice = Clock::now();
}

HttpResponse HttpClient::Impl::Perform(const std::string& url) {
    const CURLcode code = curl_easy_perform(Handle);
    long opened = 0;
    curl_easy_getinfo(Handle, CURLINFO_NUM_CONNECTS, &opened);
    Connections += opened;
    if (Failure) Fail(Failure, url);
    if (Cancelled) throw HttpError("Disconnected: " + url);
    if (TimedOut)
        throw HttpError("Read timed out after " + std::to_string(ReadTimeoutMs) + " ms: " + url, HttpError::Kind::NoAnswer);
    if (code != CURLE_OK) {
        const std::string detail = ErrorText[0] != '\0' ? ErrorText : curl_easy_strerror(code);
        const bool noAnswer = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
                              code == CURLE_OPERATION_TIMEDOUT;
        long status = 0;
        if (code == CURLE_HTTP_RETURNED_ERROR) curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &status);
        throw HttpError(detail + ": " + url, noAnswer ? HttpError::Kind::NoAnswer : HttpError::Kind::Other, status);
    }
    HttpResponse response;
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &response.Status);
    curl_off_t length = -1;
    curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.ContentLength = length;
    curl_off_t stamp = -1;
    curl_easy_getinfo(Handle, CURLINFO_FILETIME_T, &stamp);
    // -1 is curl's "none"; a year like 2147483647 parses but no file can carry it.
    if (stamp != -1 && IsFileTimeInRange(stamp)) response.LastModified = stamp;
    return response;
}

void HttpClient::Impl::FinishBody(const std::string& url) {
    try {
        BeginBody();                // an empty body still begins and ends
        Notify(Clock::now(), true); // the last count, so a window can show 100%
        if (Handlers->End) Handlers->End();
    } catch (...) {
        Fail(std::current_exception(), url);
    }
}

// Any other success status is not the file: 204 has no body, 206 a part of it that was never
// asked for, a 3xx without Location the server's page about the move.
void HttpClient::Impl::RequireWholeReply(const std::string& url) const {
    if (!WholeReplyOnly) return;
    long status = 0;
    curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        throw HttpError("HTTP status " + std::to_string(status) + " instead of 200: " + url, HttpError::Kind::Other,
                        status);
}

void HttpClient::Impl::BeginBody() {
    if (Began || Handlers == nullptr) return;
    Began = true;
    curl_off_t expected = -1;
    curl_easy_getinfo(Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (Handlers->Begin) Handlers->Begin(expected);
}

// Calls the progress handler when the interval has passed; false when the request must stop.
bool HttpClient::Impl::Notify(Clock::time_point now, bool force) {
    if (Handlers != nullptr && (force || now - LastNotice >= ProgressInterval)) {
        LastNotice = now;
        if (Handlers->Progress) Handlers->Progress(Received);
    }
    return !Cancelled;
}

size_t HttpClient::Impl::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* impl = static_cast<Impl*>(self);
    const size_t bytes = size * count;
    try {
        // Checked before the first byte reaches the sink, so no other reply is ever written.
        if (!impl->Began) impl->RequireWholeReply(impl->Url);
        impl->BeginBody();
        if (impl->Sink != nullptr) (*impl->Sink)(std::string_view(data, bytes));
        impl->Received += static_cast<std::int64_t>(bytes);
        impl->LastByte = Clock::now();
    } catch (...) {
        impl->Failure = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return impl->Cancelled ? CURL_WRITEFUNC_ERROR : bytes;
}

int HttpClient::Impl::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* impl = static_cast<Impl*>(self);
    const Clock::time_point now = Clock::now();
    try {
        // Before the body too: a server that stalls before answering can still be cancelled.
        if (!impl->Notify(now)) return 1;
    } catch (...) {
        impl->Failure = std::current_exception();
        return 1;
    }
    if (impl->Cancelled) return 1;
    if (now - impl->LastByte > std::chrono::milliseconds(impl->ReadTimeoutMs)) {
        impl->TimedOut = true;
        return 1;
    }
    return 0;
}

} // namespace platform
