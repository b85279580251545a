#pragma once
// The program's HTTP client: HEAD and streamed GET over libcurl's multi interface, driven from
// the Qt event loop (a socket notifier per socket, one timer), so no network wait ever blocks the
// loop: windows repaint and clicks are handled while requests wait. Kept-alive connections are
// shared by all requests of one client: at most 6 to one host over HTTP/1.1, one multiplexed
// connection where an https server speaks HTTP/2. Only http and https, also for redirects, and an
// https request follows redirects to https only. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy, ALL_PROXY), as every Debian command reads them. Every request asks for
// the identity encoding: the bytes on the wire are the file. Every request also asks caches on
// the way to check with the server first (Cache-Control and Pragma: no-cache): every answer here
// may have changed since a cache stored it.
//
// Nothing waits: StartHead() and StartGet() send a request and return at once; the request's end
// is reported once, from the event loop, through the handler given with it, never from inside
// the call that started it. Handlers may start or cancel requests. Cancel() drops a request: its
// handler never runs, so whoever cancels has already decided what the end means. End handlers
// must not throw: an exception leaves through the event loop, which Qt does not support; the
// client itself stays sound (the other ends are still reported, later requests too).
//
// During a GET the client reports work begin (expected size, -1 when unknown), progress (bytes so
// far, at most one notice every 40 ms) and, once the body is whole, a last progress and end;
// then the end handler runs. Sizes and counts are the whole file's, also when only its rest was
// asked for (GetRequest::RangeStart): a resumed body begins at the bytes already there.
//
// A GET may ask for the file from a given byte on (a download that goes on where it was cut):
// "Range: bytes=N-", with "If-Range" and the date of the copy the first bytes came from, so a
// server whose file changed since sends all of it. Two answers carry the file: a 206 whose
// Content-Range is exactly "bytes N-(total-1)/total" (its body is the rest, written after the
// bytes there), and a 200 (the whole file, from its first byte: the server ignores ranges, or
// the file changed). Which of the two it is reaches the caller (GetRequest::Starts) before the
// first byte reaches the sink. A 206 for another range, or a 416, fails (HttpError::Kind::BadRange),
// and so does a 206 whose body runs past its range's end, also without a Content-Length: the sink
// never receives a byte past it.
//
// Every failure (network, read timeout, a server slower than the slowest acceptable rate, HTTP
// status >= 400, a body shorter than its Content-Length, a disconnect, a failing sink, a libcurl
// call that fails, a fact of the answer libcurl cannot tell) ends as an HttpError with a readable
// reason, libcurl's own text where it has one (a TLS failure names its cause). A GET also fails on
// any final status other than 200 and the 206 it asked for (204, an unasked-for 206, a 3xx without
// Location) and on any Content-Encoding but identity: only those carry the file, and no other
// body ever reaches the sink. A body without Content-Length is whole only when the protocol marks
// its end (HttpResponse::Framed); the caller decides what an unframed one is.
// The read timeout counts from the request's start, or its last byte: a request that waits for a
// free connection behind requests to a silent server ends with them, not one timeout later. It is
// the client's own watchdog ("Read timed out"); beside it libcurl's low-speed limit fails every
// request that stays under the slowest acceptable rate (1024 bytes/s) for a whole period (60 s),
// however steadily its bytes trickle in ("the server is too slow").
// A server that does not answer costs one read timeout per client: the first request that times
// out without a single byte (not even a header), also one whose deadline (GetRequest::DeadlineMs)
// ends it at that moment, marks its server (scheme, host and port) silent. The requests to it
// still running that have had no byte yet end with it, and every request to it started later is
// never sent: each ends, from the event loop as always, as HttpError::Kind::NoAnswer saying that
// the server did not answer earlier, with the first timeout's words and the request's own URL.
// A request that has had bytes is never ended for another's silence, and its own read timeout
// (a stall in the middle of a body) marks nothing; nor does a refused connection or a name that
// does not resolve, which fail at once anyway. ForgetSilentServers() lets requests go out again.
// A GET with an exact length (GetRequest::ExactLength, the whole file's) fails when a final 200
// announces another Content-Length (HttpError::Kind::WrongLength) or a 206 another total
// (BadRange: its rest belongs to another file), before any byte reaches the sink (also when the
// body is empty), and the moment its body would pass that length (WrongLength): the sink never
// receives more than ExactLength bytes in all (on a 206, ExactLength - N), so an endless or lying
// answer cannot fill the disk. A body that ends shorter without a Content-Length is left to the
// caller, as without an exact length. A GET without one may still have a most (MostBytes): a 200
// announcing more, or a 206 whose total is more, fails before any byte reaches the sink, and the
// sink never receives more than MostBytes bytes of the file (HttpError::Kind::TooLarge).
//
// Every answer's Date (HttpResponse::Date) is read by the same parser as its Last-Modified, so
// the two compare as the server meant them.
//
// A request may carry a query beside its URL (GetRequest::Query, StartHead's query: "?slot=N",
// which picks the copy a cache may answer with): it is sent after the URL, and never named: every
// error's text names the URL alone, the file that was asked for.
#include "platform/DateTime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HttpError : public std::runtime_error {
public:
    // NoAnswer: the server could not be reached or sent nothing in time; the same request to the
    // same server is likely to fail again the same way.
    // TooSlow: the body came slower than the slowest acceptable rate (SetSlowestRate).
    // Compressed: a GET's body came with a Content-Encoding other than identity.
    // WrongLength: a GET's body was announced with, or ran past, another length than its exact one.
    // BadRange: a GET that asked for the rest of the file got a 206 for another range, of another
    // total than its exact length, whose Content-Length does not fit it or whose body runs past
    // it, or a 416: the server cannot give that rest.
    // TooLarge: a GET's file was announced, or ran, longer than its MostBytes.
    enum class Kind { Other, NoAnswer, TooSlow, Compressed, WrongLength, BadRange, TooLarge };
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
    // -1 when the server sent none. A GET's is the whole file's: on a 206, its Content-Range's total.
    std::int64_t ContentLength = -1;
    // A GET's: the byte of the file its body began at (the range's start on a 206, else 0).
    std::int64_t Offset = 0;
    // Seconds since the Unix epoch, exactly as the server said; nullopt when absent, unreadable or
    // outside the years a file time can hold.
    std::optional<std::int64_t> LastModified;
    // When the server sent the answer (its Date header), in the same form; nullopt when absent
    // or unreadable.
    std::optional<std::int64_t> Date;
    // The body's end was marked by the protocol (a chunked body's final chunk, the end of an
    // HTTP/2 stream), not merely by the connection closing.
    bool Framed = false;
};

// How one of several requests ended: the response, or the error it would have thrown.
struct HttpOutcome {
    HttpResponse Response;
    std::optional<HttpError> Error;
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
    // Called once, when the request has ended.
    using EndHandler = std::function<void(const HttpOutcome& outcome)>;
    // 0 is never a request.
    using RequestId = std::uint64_t;
    // Where a GET's body lies in the file, as its answer says.
    struct BodyStart {
        std::int64_t Offset = 0;  // the byte its first byte is: RangeStart on a 206, 0 on a 200
        std::int64_t Length = -1; // the whole file's length; -1 when unknown
        std::optional<std::int64_t> LastModified; // as HttpResponse::LastModified
        std::optional<std::int64_t> Date = {};    // as HttpResponse::Date
    };

    struct GetRequest {
        std::string Url;
        BodySink Sink;
        // Work notices (begin, progress, end); empty handlers for a small side file such as a
        // signature, which should not move the progress of the transfer it belongs to.
        WorkHandlers Work;
        // > 0 bounds the whole request, however steadily its bytes trickle in.
        int DeadlineMs = 0;
        // >= 0: the whole file must be exactly this many bytes; the sink never receives more.
        std::int64_t ExactLength = -1;
        // > 0, for a GET without an exact length: the whole file may be at most this many bytes;
        // the sink never receives more.
        std::int64_t MostBytes = -1;
        // > 0: ask for the file from this byte on ("Range: bytes=N-").
        std::int64_t RangeStart = 0;
        // With RangeStart: the date of the copy the bytes before it came from, sent as If-Range.
        std::optional<std::int64_t> IfRangeDate = {};
        // Called once before the first byte reaches the sink (for an empty body, before the end
        // handler), on the answer that carries the file; throwing from it fails the request.
        std::function<void(const BodyStart& start)> Starts = {};
        // Sent after Url ("?slot=N"); never named in an error.
        std::string Query = {};
    };

    // Needs a QCoreApplication (the requests are driven by its event loop). Throws HttpError when
    // libcurl cannot start.
    HttpClient();
    // Requests still running are dropped; their handlers never run.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The longest wait for the next byte before a request fails; for requests started later.
    void SetReadTimeout(int milliseconds);
    int ReadTimeout() const;
    // A request that stays under bytesPerSecond for seconds in a row fails; for requests started
    // later. Both must be > 0 (std::invalid_argument otherwise); by default 1024 bytes/s over 60 s.
    void SetSlowestRate(long bytesPerSecond, long seconds);

    RequestId StartHead(const std::string& url, EndHandler onEnd, const std::string& query = {});
    RequestId StartGet(GetRequest request, EndHandler onEnd);

    // Whether url's server is marked silent: a request to it now would end at once, unsent.
    bool Silent(const std::string& url) const;
    // Clears every silent mark: the next requests to those servers go out again (the user asked).
    void ForgetSilentServers();

    // Drops the request: it stops at once (its body sink and work notices are not called again)
    // and its end handler never runs. Nothing when it has been reported already or id is 0.
    void Cancel(RequestId id);

    // How many requests have not been reported yet.
    std::size_t Pending() const;
    // How many connections the client opened so far (for tests of connection reuse).
    long ConnectionsOpened() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
