#pragma once
// The program's HTTP client: HEAD and streamed GET over one reused libcurl handle, so a series of
// requests shares one kept-alive connection. Only http and https, also for redirects; no proxy.
//
// During a GET the client reports work begin (expected size, -1 when unknown), progress (bytes so
// far) and end. Progress is paced by time: at most one notice every 40 ms, and about one a second
// while no byte arrives, so a stalled transfer can still be cancelled from the handler.
// Disconnect(), called from a handler, makes the running request fail.
//
// Every failure (network, read timeout, HTTP status >= 400, a body shorter than its
// Content-Length, a disconnect, a failing sink) throws HttpError with a readable reason. A GET
// also fails on any final status other than 200 (204, an unasked-for 206, a 3xx without
// Location): only a 200 carries the whole file, and its body never reaches the sink otherwise.
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class HttpError : public std::runtime_error {
public:
    // NoAnswer: the server could not be reached or sent nothing in time; the same request to the
    // same server is likely to fail again the same way.
    enum class Kind { Other, NoAnswer };
    explicit HttpError(const std::string& what, Kind kind = Kind::Other, long status = 0)
        : std::runtime_error(what), m_kind(kind), m_status(status) {}
    Kind Failure() const { return m_kind; }
    // The HTTP status that failed the request (404, 500, 204, ...); 0 when there was none.
    long Status() const { return m_status; }

private:
    Kind m_kind;
    long m_status;
};

struct HttpResponse {
    long Status = 0;
    std::int64_t ContentLength = -1;         // -1 when the server sent none
    // Seconds since the Unix epoch, exactly as the server said; nullopt when absent, unreadable or
    // outside the years a file time can hold.
    std::optional<std::int64_t> LastModified;
};

class HttpClient {
public:
    struct WorkHandlers {
        std::function<void(std::int64_t expected)> Begin;
        std::function<void(std::int64_t count)> Progress;
        std::function<void()> End;
    };
    // Receives the body in pieces; throwing from it fails the request.
    using BodySink = std::function<void(std::string_view piece)>;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The longest wait for the next byte before a request fails.
    void SetReadTimeout(int milliseconds);
    int ReadTimeout() const;

    HttpResponse Head(const std::string& url);
    // Work notices go to Work unless silent (a small side file, such as a signature, should not
    // move the progress of the transfer it belongs to).
    enum class Notices { Reported, Silent };
    HttpResponse Get(const std::string& url, const BodySink& sink, Notices notices = Notices::Reported);

    // Makes a running request fail with "Disconnected"; the next request connects anew.
    void Disconnect();

    WorkHandlers Work;

    // How many connections the handle opened so far (for tests of connection reuse).
    long ConnectionsOpened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
