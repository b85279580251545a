#include "platform/HttpClient.h"

#include "platform/DateTime.h"
#include "platform/Url.h"
#include "tests/fixtures/TestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpOutcome;
using platform::HttpResponse;
using Fault = ServedFile::Fault;

constexpr std::time_t Stamp = 1700000000; // Tue, 14 Nov 2023 22:13:20 GMT

std::string Bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

// A small file whose Last-Modified header is the text as it stands.
ServedFile DatedAs(const char* text) {
    ServedFile file{Bytes(10), std::nullopt};
    file.LastModifiedText = text;
    return file;
}

std::string Name(Fault fault) {
    switch (fault) {
    case Fault::None:
        return "None";
    case Fault::NotFound:
        return "NotFound";
    case Fault::ServerError:
        return "ServerError";
    case Fault::NoLength:
        return "NoLength";
    case Fault::ShortBody:
        return "ShortBody";
    case Fault::Stall:
        return "Stall";
    case Fault::Trickle:
        return "Trickle";
    case Fault::RedirectToFile:
        return "RedirectToFile";
    case Fault::BadDate:
        return "BadDate";
    case Fault::NoContent:
        return "NoContent";
    case Fault::PartialContent:
        return "PartialContent";
    case Fault::RedirectWithoutLocation:
        return "RedirectWithoutLocation";
    case Fault::Compressed:
        return "Compressed";
    case Fault::Chunked:
        return "Chunked";
    case Fault::ChunkedCut:
        return "ChunkedCut";
    case Fault::ChunkedEndless:
        return "ChunkedEndless";
    }
    return "?";
}

// A port on which nothing listens: bound but never listening, so no one else can take it and a
// connection is refused at once.
class ClosedPort {
public:
    ClosedPort() : m_socket(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot reserve a port");
        Port = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(m_socket); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int Port = 0;

private:
    int m_socket;
};

// Runs the event loop until the request started by start has ended; its outcome.
HttpOutcome Await(const std::function<HttpClient::RequestId(HttpClient::EndHandler)>& start) {
    std::optional<HttpOutcome> outcome;
    QEventLoop loop;
    start([&](const HttpOutcome& ended) {
        outcome = ended;
        loop.quit();
    });
    if (!outcome) loop.exec();
    return *outcome;
}

// A server, a client, and what the client's notifications and sink saw. Head() and Get() wait
// for their request the way a test may and the program never does.
class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest() {
        Work.Begin = [this](std::int64_t expected) { Events.push_back("begin " + std::to_string(expected)); };
        Work.Progress = [this](std::int64_t count) {
            Counts.push_back(count);
            Events.push_back("progress " + std::to_string(count));
            if (OnProgress) OnProgress(count);
        };
        Work.End = [this] { Events.push_back("end"); };
    }

    std::string Url(const std::string& path) const { return Server.Origin() + path; }

    static HttpResponse Thrown(const HttpOutcome& outcome) {
        if (outcome.Error) throw *outcome.Error;
        return outcome.Response;
    }
    HttpResponse Head(const std::string& url) {
        return Thrown(Await(
            [&](HttpClient::EndHandler onEnd) { return Client.StartHead(url, std::move(onEnd), Query); }));
    }
    HttpResponse Get(const std::string& url, HttpClient::BodySink sink) {
        return Thrown(Await([&](HttpClient::EndHandler onEnd) {
            Request = Client.StartGet({url, std::move(sink), Work, 0}, std::move(onEnd));
            return Request;
        }));
    }
    // With an exact length, a sink that is handed more fails the request at once: a client that
    // passed it on an endless body would otherwise never end.
    HttpResponse Fetch(const std::string& path, std::int64_t exactLength = -1) {
        return Thrown(Await([&](HttpClient::EndHandler onEnd) {
            const auto sink = [this, exactLength](std::string_view piece) {
                Received.append(piece);
                if (exactLength >= 0 && Received.size() > static_cast<std::size_t>(exactLength))
                    throw std::runtime_error("the sink was handed more than the exact length");
            };
            HttpClient::GetRequest request{Url(path), sink, Work, 0};
            request.ExactLength = exactLength;
            request.Query = Query;
            Request = Client.StartGet(std::move(request), std::move(onEnd));
            return Request;
        }));
    }

    bool Ended() const { return std::find(Events.begin(), Events.end(), "end") != Events.end(); }

    TestServer Server; // first, so it outlives the client's kept-alive connection
    HttpClient Client;
    HttpClient::WorkHandlers Work;
    HttpClient::RequestId Request = 0; // the last GET
    std::string Query;                 // sent beside the URL by Head() and Fetch()
    std::function<void(std::int64_t)> OnProgress;
    std::vector<std::string> Events;
    std::vector<std::int64_t> Counts;
    std::string Received;
};

TEST_F(HttpClientTest, HeadReportsLengthAndDatesAndSendsTheClientHeaders) {
    const struct {
        const char* Case;
        ServedFile File;
        std::int64_t Length;
        std::optional<std::int64_t> Date;
    } cases[] = {
        {"dated", {Bytes(1234), Stamp}, 1234, Stamp},
        {"undated", {Bytes(10), std::nullopt}, 10, std::nullopt},
        {"unreadable date", {Bytes(10), Stamp, Fault::BadDate}, 10, std::nullopt},
        {"no length", {Bytes(10), Stamp, Fault::NoLength}, -1, Stamp},
        // The years a file can carry, and dates that parse but no file system holds.
        {"year 1601", DatedAs("Mon, 01 Jan 1601 00:00:00 GMT"), 10, -11644473600},
        {"year 9999", DatedAs("Fri, 31 Dec 9999 23:59:59 GMT"), 10, 253402300799},
        {"year 1600", DatedAs("Fri, 31 Dec 1600 23:59:59 GMT"), 10, std::nullopt},
        {"year 2446", DatedAs("Sun, 01 Jan 2446 00:00:00 GMT"), 10, 15021158400},
        {"year 2147483647", DatedAs("Mon, 01 Jan 2147483647 00:00:00 GMT"), 10, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        ServedFile file = c.File;
        file.ServedAt = Stamp + 90;
        Server.Serve("/ftp/64/a.exe", file);
        Server.ClearRequests();
        const HttpResponse response = Head(Url("/ftp/64/a.exe"));
        EXPECT_EQ(response.Status, 200);
        EXPECT_EQ(response.ContentLength, c.Length);
        EXPECT_EQ(response.LastModified, c.Date);
        EXPECT_EQ(response.Date, Stamp + 90);

        const auto requests = Server.ReceivedRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Method, "HEAD");
        const auto& headers = requests[0].Headers;
        ASSERT_EQ(headers.count("accept"), 1u);
        EXPECT_EQ(headers.find("accept")->second, "text/html, */*");
        ASSERT_EQ(headers.count("user-agent"), 1u);
        EXPECT_EQ(headers.find("user-agent")->second, "Mozilla/3.0 (compatible; Indy Library)");
    }
    EXPECT_TRUE(Events.empty()) << "a HEAD has no body to report";
}

TEST_F(HttpClientTest, GetStreamsTheBodyIntoTheSinkAndReportsItsWork) {
    const struct {
        const char* Case;
        ServedFile File;
        std::int64_t Expected;
    } cases[] = {
        {"small", {Bytes(1000), Stamp}, 1000},
        {"several pieces", {Bytes(3 << 20), Stamp}, 3 << 20},
        {"empty", {"", Stamp}, 0},
        {"size unknown", {Bytes(5000), Stamp, Fault::NoLength}, -1},
        {"trickle", {Bytes(8 << 10), Stamp, Fault::Trickle}, 8 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Server.Serve("/a.exe", c.File);
        Events.clear();
        Counts.clear();
        Received.clear();
        const HttpResponse response = Fetch("/a.exe");
        EXPECT_EQ(response.Status, 200);
        EXPECT_EQ(response.LastModified, Stamp);
        EXPECT_TRUE(Received == c.File.Body) << Received.size() << " bytes of " << c.File.Body.size();

        const auto begin = std::find(Events.begin(), Events.end(), "begin " + std::to_string(c.Expected));
        ASSERT_NE(begin, Events.end()) << testing::PrintToString(Events);
        EXPECT_EQ(std::count_if(Events.begin(), Events.end(), [](auto& e) { return e.starts_with("begin"); }),
                  1);
        ASSERT_GE(Events.size(), 3u);
        EXPECT_EQ(Events.back(), "end");
        EXPECT_EQ(Events[Events.size() - 2], "progress " + std::to_string(c.File.Body.size()));
        EXPECT_TRUE(std::is_sorted(Counts.begin(), Counts.end()));
        EXPECT_TRUE(std::all_of(Events.begin(), begin, [](auto& e) { return e == "progress 0"; }))
            << "nothing counted before the body began: " << testing::PrintToString(Events);
    }
}

// The reason names the file asked for: the URL, without the query sent beside it.
TEST_F(HttpClientTest, FailuresThrowAReadableReasonAndNeverEnd) {
    const struct {
        ServedFile File;
        bool HeadFails;
        const char* Reason;
    } cases[] = {
        {{Bytes(100), Stamp, Fault::NotFound}, true, "404"},
        {{Bytes(100), Stamp, Fault::ServerError}, true, "500"},
        {{Bytes(4000), Stamp, Fault::ShortBody}, false, "1000 bytes remaining"},
        {{Bytes(64 << 10), Stamp, Fault::Stall}, false, "timed out"},
        {{Bytes(100), Stamp, Fault::RedirectToFile}, true, "file"},
        // Success statuses that do not carry the whole file.
        {{Bytes(4000), Stamp, Fault::NoContent}, false, "204 instead of 200"},
        {{Bytes(4000), Stamp, Fault::PartialContent}, false, "206 instead of 200"},
        {{Bytes(4000), Stamp, Fault::RedirectWithoutLocation}, false, "302 instead of 200"},
    };
    Client.SetReadTimeout(1500);
    Query = "?slot=5000000";
    for (const auto& c : cases) {
        SCOPED_TRACE(Name(c.File.Failure));
        const std::string path = "/" + Name(c.File.Failure) + ".exe";
        Server.Serve(path, c.File);
        Server.ClearRequests();
        if (c.HeadFails) {
            try {
                Head(Url(path));
                ADD_FAILURE() << "HEAD succeeded";
            } catch (const HttpError& error) {
                EXPECT_NE(std::string(error.what()).find(c.Reason), std::string::npos) << error.what();
                EXPECT_EQ(std::string(error.what()).find(Query), std::string::npos) << error.what();
            }
        } else {
            EXPECT_NO_THROW(Head(Url(path)));
        }

        Events.clear();
        Received.clear();
        try {
            Fetch(path);
            ADD_FAILURE() << "GET succeeded";
        } catch (const HttpError& error) {
            const std::string reason = error.what();
            EXPECT_NE(reason.find(c.Reason), std::string::npos) << reason;
            EXPECT_NE(reason.find(Url(path)), std::string::npos) << reason;
            EXPECT_EQ(reason.find(Query), std::string::npos) << reason;
        }
        for (const ReceivedRequest& request : Server.ReceivedRequests())
            EXPECT_EQ(request.Target, path + Query) << request.Method;
        EXPECT_FALSE(Ended()) << testing::PrintToString(Events);
        const bool partOfTheFileArrives =
            c.File.Failure == Fault::ShortBody || c.File.Failure == Fault::Stall;
        if (!partOfTheFileArrives) {
            EXPECT_EQ(Received, "") << "a reply other than 200 reached the sink";
        }
    }
}

// A cancel drops the request at once: the sink and the notices stop, the end is never reported,
// and the next request connects anew.
TEST_F(HttpClientTest, ACancelFromTheProgressHandlerDropsTheTransfer) {
    const std::string body = Bytes(64 << 10);
    Server.Serve("/slow.exe", {body, Stamp, Fault::Trickle});
    std::size_t receivedAtCancel = 0;
    bool reported = false;
    QEventLoop loop;
    OnProgress = [&](std::int64_t count) {
        if (count >= 4096 && receivedAtCancel == 0) {
            receivedAtCancel = Received.size();
            Client.Cancel(Request);
            // Let the client sweep the dropped request, and any late piece of it arrive.
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
        }
    };
    Request = Client.StartGet(
        {Url("/slow.exe"), [this](std::string_view piece) { Received.append(piece); }, Work, 0},
        [&](const HttpOutcome&) { reported = true; });
    loop.exec();
    EXPECT_FALSE(reported) << "a dropped request reported its end";
    EXPECT_GT(receivedAtCancel, 0u);
    EXPECT_EQ(Received.size(), receivedAtCancel) << "the sink went on receiving";
    EXPECT_FALSE(Ended());
    EXPECT_EQ(Client.Pending(), 0u);

    OnProgress = nullptr;
    Server.Serve("/next.exe", {Bytes(100), Stamp});
    Received.clear();
    EXPECT_EQ(Fetch("/next.exe").Status, 200);
    EXPECT_EQ(Received, Bytes(100));
}

// Nothing is reported from inside the call that starts a request, not even a request that cannot
// start at all: the caller has always returned before it hears of the end.
TEST_F(HttpClientTest, TheEndIsReportedFromTheEventLoopOnly) {
    const ClosedPort closed;
    int reported = 0;
    Client.StartHead("http://127.0.0.1:" + std::to_string(closed.Port) + "/a.exe",
                     [&](const HttpOutcome& o) { reported += o.Error ? 1 : 100; });
    Client.StartGet({"gopher://127.0.0.1/a.exe", nullptr, {}, 0},
                    [&](const HttpOutcome& o) { reported += o.Error ? 1 : 100; });
    EXPECT_EQ(reported, 0);
    while (Client.Pending() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(reported, 2) << "each request ends once, as a failure";
}

TEST_F(HttpClientTest, AFailingSinkFailsTheRequestWithItsReason) {
    Server.Serve("/a.exe", {Bytes(1000), Stamp});
    try {
        Get(Url("/a.exe"), [](std::string_view) { throw std::runtime_error("No space left on device"); });
        ADD_FAILURE() << "GET succeeded";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(Ended());
}

// A handler may ask the same client for another request in the middle of a body: it runs beside
// the first, and both end whole.
TEST_F(HttpClientTest, ARequestStartedDuringAnotherRunsBesideItAndBothEndWhole) {
    const std::string body = Bytes(16 << 10);
    Server.Serve("/slow.exe", {body, Stamp, Fault::Trickle});
    Server.Serve("/other.exe", {Bytes(10), Stamp});
    std::optional<std::int64_t> otherLength;
    bool asked = false;
    OnProgress = [&](std::int64_t) {
        if (asked) return;
        asked = true;
        Client.StartHead(Url("/other.exe"),
                         [&](const HttpOutcome& o) { otherLength = o.Response.ContentLength; });
    };
    bool timerRan = false;
    QTimer::singleShot(50, [&] { timerRan = true; });
    Fetch("/slow.exe");
    EXPECT_EQ(otherLength, 10);
    EXPECT_TRUE(Received == body) << Received.size() << " bytes of " << body.size();
    EXPECT_TRUE(Ended());
    EXPECT_TRUE(timerRan) << "the event loop did not turn while the body arrived";
}

// Many HEADs at once: each URL gets exactly one outcome with its own index; at most six
// connections to the host; a held-back answer fails alone after the read timeout.
TEST_F(HttpClientTest, ManyHeadsGoOutAtOnceAndEachIsReportedOnce) {
    std::vector<std::string> urls;
    for (int i = 0; i < 17; ++i) {
        ServedFile file{Bytes(static_cast<std::size_t>(i)), Stamp};
        file.AnswerDelay = std::chrono::milliseconds(i == 5 ? 8000 : 100);
        Server.Serve("/f" + std::to_string(i), file);
        urls.push_back(Url("/f" + std::to_string(i)));
    }
    urls.push_back(Url("/missing"));
    Client.SetReadTimeout(1500);
    std::map<std::size_t, HttpOutcome> outcomes;
    std::size_t repeated = 0;
    QEventLoop loop;
    for (std::size_t index = 0; index < urls.size(); ++index)
        Client.StartHead(urls[index], [&, index](const HttpOutcome& outcome) {
            repeated += outcomes.count(index);
            outcomes.insert_or_assign(index, outcome);
            if (outcomes.size() == urls.size()) loop.quit();
        });
    loop.exec();
    EXPECT_EQ(repeated, 0u);
    ASSERT_EQ(outcomes.size(), urls.size());
    for (std::size_t i = 0; i < 17; ++i) {
        if (i == 5) {
            ASSERT_TRUE(outcomes[i].Error);
            EXPECT_EQ(outcomes[i].Error->Failure(), HttpError::Kind::NoAnswer) << outcomes[i].Error->what();
            continue;
        }
        EXPECT_FALSE(outcomes[i].Error) << i;
        EXPECT_EQ(outcomes[i].Response.ContentLength, static_cast<std::int64_t>(i));
    }
    ASSERT_TRUE(outcomes[17].Error);
    EXPECT_EQ(outcomes[17].Error->Status(), 404);
    EXPECT_EQ(Server.Requests().size(), urls.size());
    EXPECT_EQ(Server.MostAtOnce(), 6) << "six connections to one host, each asking in turn";
}

TEST_F(HttpClientTest, RequestsInARowShareOneConnection) {
    Server.Serve("/a.exe", {Bytes(1000), Stamp});
    Head(Url("/a.exe"));
    Fetch("/a.exe");
    Head(Url("/a.exe"));
    EXPECT_EQ(Client.ConnectionsOpened(), 1);
    EXPECT_EQ(Server.Requests(), (std::vector<std::string>{"HEAD /a.exe", "GET /a.exe", "HEAD /a.exe"}));
}

TEST_F(HttpClientTest, AClosedPortFails) {
    const ClosedPort closed;
    const std::string url = "http://127.0.0.1:" + std::to_string(closed.Port) + "/a.exe";
    EXPECT_THROW(Head(url), HttpError);
    try {
        Get(url, [](std::string_view) {});
        ADD_FAILURE() << "GET succeeded";
    } catch (const HttpError& error) {
        EXPECT_NE(std::string(error.what()).find(url), std::string::npos) << error.what();
    }
    EXPECT_FALSE(Ended());
}

// A server that sends not one byte in a whole read timeout, also when a deadline as long as the
// read timeout ends the request, is silent for the client: a later request to it ends at once,
// unsent, as NoAnswer saying so with its own URL. A server that answers late but within the read
// timeout, one whose body trickles in for longer than it, a stall inside a body and a refused
// connection mark nothing: the next request goes out.
TEST_F(HttpClientTest, OnlyAServerThatSendsNothingInAReadTimeoutIsAskedNoMore) {
    ServedFile late{Bytes(100), Stamp};
    late.AnswerDelay = std::chrono::milliseconds(200);
    ServedFile held{Bytes(100), Stamp};
    held.AnswerDelay = std::chrono::milliseconds(1500);
    const ClosedPort closed;
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.Port);
    const struct {
        const char* Case;
        ServedFile First;
        int DeadlineMs;          // the first request is a GET with this deadline; 0: a HEAD
        std::string Server = {}; // the first request's server, when not the test server
        bool Marks = false;
    } cases[] = {
        {"nothing at all", held, 0, {}, true},
        {"nothing, and a deadline as long as the read timeout", held, 500, {}, true},
        {"a late answer", late, 0},
        {"a body trickling in for longer than the read timeout",
         {Bytes(64 << 10), Stamp, Fault::Trickle},
         5000},
        {"a stall inside the body", {Bytes(64 << 10), Stamp, Fault::Stall}, 5000},
        {"a refused connection", {Bytes(100), Stamp}, 0, refused},
    };
    Server.Serve("/next.exe", {Bytes(10), Stamp});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        HttpClient client;
        client.SetReadTimeout(500);
        Server.Serve("/first.exe", c.First);
        const std::string origin = c.Server.empty() ? Server.Origin() : c.Server;
        const HttpOutcome first = Await([&](HttpClient::EndHandler onEnd) {
            if (c.DeadlineMs == 0) return client.StartHead(origin + "/first.exe", std::move(onEnd));
            return client.StartGet({origin + "/first.exe", nullptr, {}, c.DeadlineMs}, std::move(onEnd));
        });
        if (c.Marks) {
            ASSERT_TRUE(first.Error.has_value());
            EXPECT_EQ(std::string(first.Error->what()),
                      "Read timed out after 500 ms: " + origin + "/first.exe");
            EXPECT_EQ(first.Error->Failure(), HttpError::Kind::NoAnswer);
        }
        EXPECT_EQ(client.Silent(origin + "/other.exe"), c.Marks);

        Server.ClearRequests();
        const HttpOutcome next = Await([&](HttpClient::EndHandler onEnd) {
            return client.StartHead(origin + "/next.exe", std::move(onEnd));
        });
        const bool asked = !Server.Requests().empty();
        if (c.Marks) {
            ASSERT_TRUE(next.Error.has_value());
            EXPECT_EQ(std::string(next.Error->what()),
                      "the server did not answer earlier (Read timed out after 500 ms): " + origin +
                          "/next.exe");
            EXPECT_EQ(next.Error->Failure(), HttpError::Kind::NoAnswer);
            EXPECT_FALSE(asked) << "a request to a silent server was sent";
        } else if (c.Server.empty()) {
            EXPECT_FALSE(next.Error.has_value()) << next.Error->what();
            EXPECT_TRUE(asked);
        } else {
            ASSERT_TRUE(next.Error.has_value());
            EXPECT_EQ(std::string(next.Error->what()).find("did not answer earlier"), std::string::npos)
                << next.Error->what();
        }
    }
}

// The first read timeout without a byte ends the server's other requests that have had no byte
// yet at the same moment; a request to it that is receiving its body, and every request to
// another server, go on. Once the marks are forgotten, requests go out to it again.
TEST_F(HttpClientTest, ASilentServersRequestsEndTogetherAndGoOutAgainOnceForgotten) {
    TestServer other;
    ServedFile held{Bytes(100), Stamp};
    held.AnswerDelay = std::chrono::milliseconds(1500);
    Server.Serve("/held1.exe", held);
    Server.Serve("/held2.exe", held);
    Server.Serve("/body.exe", {Bytes(64 << 10), Stamp, Fault::Trickle});
    Server.Serve("/sound.exe", {Bytes(10), Stamp});
    ServedFile late{Bytes(20), Stamp};
    late.AnswerDelay = std::chrono::milliseconds(300);
    other.Serve("/late.exe", late);
    other.Serve("/sound.exe", {Bytes(30), Stamp});
    // Its kept-alive connections end before the other server does.
    HttpClient client;
    client.SetReadTimeout(500);
    const auto head = [&](const std::string& url) {
        return Await([&](HttpClient::EndHandler onEnd) { return client.StartHead(url, std::move(onEnd)); });
    };

    std::map<std::string, HttpOutcome> ended;
    const auto record = [&](const std::string& name) {
        return [&, name](const HttpOutcome& outcome) { ended.insert_or_assign(name, outcome); };
    };
    client.StartHead(Url("/held1.exe"), record("held1"));
    client.StartHead(Url("/held2.exe"), record("held2"));
    client.StartGet({Url("/body.exe"), nullptr, {}, 0}, record("body"));
    client.StartHead(other.Origin() + "/late.exe", record("late"));
    while (ended.size() < 4)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    ASSERT_TRUE(ended.at("held1").Error.has_value());
    EXPECT_EQ(std::string(ended.at("held1").Error->what()),
              "Read timed out after 500 ms: " + Url("/held1.exe"));
    ASSERT_TRUE(ended.at("held2").Error.has_value());
    EXPECT_EQ(std::string(ended.at("held2").Error->what()),
              "the server did not answer earlier (Read timed out after 500 ms): " + Url("/held2.exe"));
    EXPECT_EQ(ended.at("held2").Error->Failure(), HttpError::Kind::NoAnswer);
    EXPECT_FALSE(ended.at("body").Error.has_value()) << "a body that was coming in was ended";
    EXPECT_FALSE(ended.at("late").Error.has_value()) << "another server's request was ended";

    EXPECT_TRUE(client.Silent(Url("/sound.exe")));
    EXPECT_FALSE(client.Silent(other.Origin() + "/sound.exe"));
    EXPECT_EQ(head(other.Origin() + "/sound.exe").Response.ContentLength, 30);
    // Not sent, and still reported from the event loop only.
    Server.ClearRequests();
    std::optional<HttpOutcome> unsent;
    client.StartHead(Url("/sound.exe"), [&](const HttpOutcome& outcome) { unsent = outcome; });
    EXPECT_FALSE(unsent.has_value()) << "reported from inside the call that started it";
    while (!unsent)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_TRUE(unsent->Error.has_value());
    EXPECT_EQ(unsent->Error->Failure(), HttpError::Kind::NoAnswer);
    EXPECT_TRUE(Server.Requests().empty());

    client.ForgetSilentServers();
    EXPECT_FALSE(client.Silent(Url("/sound.exe")));
    const HttpOutcome again = head(Url("/sound.exe"));
    EXPECT_FALSE(again.Error.has_value());
    EXPECT_EQ(again.Response.ContentLength, 10);
    EXPECT_EQ(Server.Requests(), std::vector<std::string>{"HEAD /sound.exe"});
}

// Two limits end a body that comes too slowly, each with its own reason: the read timeout (our
// watchdog: no byte for a while) and libcurl's slowest acceptable rate, which also ends a body
// whose bytes trickle in steadily but too few, as the watchdog never would.
TEST_F(HttpClientTest, AStalledAndATooSlowBodyFailEachWithItsReason) {
    ServedFile slow{Bytes(64 << 10), Stamp, Fault::Trickle};
    slow.Piece = 50; // 500 bytes a second: over a minute for the whole body
    slow.Pause = std::chrono::milliseconds(100);
    const struct {
        const char* Case;
        ServedFile File;
        long SlowestRate;
        const char* Reason;
        HttpError::Kind Kind;
    } cases[] = {
        {"stalled",
         {Bytes(64 << 10), Stamp, Fault::Stall},
         1024,
         "Read timed out after 1500 ms: ",
         HttpError::Kind::NoAnswer},
        {"too slow", slow, 2000, "the server is too slow: ", HttpError::Kind::TooSlow},
    };
    Client.SetReadTimeout(1500);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Client.SetSlowestRate(c.SlowestRate, 1);
        Server.Serve("/a.exe", c.File);
        Events.clear();
        try {
            Fetch("/a.exe");
            ADD_FAILURE() << "GET succeeded";
        } catch (const HttpError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.Reason + Url("/a.exe"))) << error.what();
            EXPECT_EQ(error.Failure(), c.Kind);
        }
        EXPECT_FALSE(Ended());
    }
    // libcurl takes 0 for "no limit": every request has one.
    EXPECT_THROW(Client.SetSlowestRate(0, 60), std::invalid_argument);
    EXPECT_THROW(Client.SetSlowestRate(1024, 0), std::invalid_argument);
}

// The body repeated to length bytes: what an endless server has sent after so many.
std::string Repeated(const std::string& body, std::size_t length) {
    std::string text;
    while (text.size() < length)
        text += body;
    return text.substr(0, length);
}

// A GET with an exact length takes a body of that length and no other: another announced length
// fails before the sink gets a byte, and a body that runs past it is cut before the piece that
// would cross it, so an endless answer ends at once and the sink never holds more.
TEST_F(HttpClientTest, AGetWithAnExactLengthTakesThatLengthAndNoMore) {
    const struct {
        const char* Case;
        ServedFile File;
        std::int64_t Exact;
        const char* Reason; // empty: the whole body arrives
    } cases[] = {
        {"the exact length", {Bytes(3000), Stamp}, 3000, ""},
        {"empty, as expected", {"", Stamp}, 0, ""},
        {"announces more", {Bytes(5000), Stamp}, 3000, "the server announced 5000 bytes instead of 3000: "},
        {"announces less", {Bytes(1000), Stamp}, 3000, "the server announced 1000 bytes instead of 3000: "},
        {"announces an empty body", {"", Stamp}, 3000, "the server announced 0 bytes instead of 3000: "},
        {"announces more than it sends",
         {Bytes(2000), Stamp, Fault::ShortBody},
         2000,
         "the server announced 3000 bytes instead of 2000: "},
        {"no length, longer",
         {Bytes(5000), Stamp, Fault::NoLength},
         3000,
         "the server sent more than 3000 bytes: "},
        {"chunked, longer",
         {Bytes(64 << 10), Stamp, Fault::Chunked},
         10000,
         "the server sent more than 10000 bytes: "},
        {"chunked, without end",
         {Bytes(64 << 10), Stamp, Fault::ChunkedEndless},
         3000000,
         "the server sent more than 3000000 bytes: "},
        // Only the caller knows whether a body that ended early without a length is whole.
        {"no length, shorter", {Bytes(1000), Stamp, Fault::NoLength}, 3000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Server.Serve("/a.exe", c.File);
        Events.clear();
        Received.clear();
        if (*c.Reason == '\0') {
            EXPECT_NO_THROW(Fetch("/a.exe", c.Exact));
            EXPECT_TRUE(Received == c.File.Body) << Received.size() << " bytes of " << c.File.Body.size();
            continue;
        }
        try {
            Fetch("/a.exe", c.Exact);
            ADD_FAILURE() << "GET succeeded";
        } catch (const HttpError& error) {
            EXPECT_EQ(std::string(error.what()), c.Reason + Url("/a.exe"));
            EXPECT_EQ(error.Failure(), HttpError::Kind::WrongLength);
        }
        EXPECT_FALSE(Ended());
        EXPECT_LE(Received.size(), static_cast<std::size_t>(c.Exact)) << "the sink was handed too much";
        EXPECT_TRUE(Received == Repeated(c.File.Body, Received.size())) << "the sink got other bytes";
        if (std::string_view(c.Reason).starts_with("the server announced")) {
            EXPECT_EQ(Received.size(), 0u) << "the sink got bytes of a body of another length";
        }
    }
}

// A GET for the rest of a file: a 206 for exactly the range asked is the rest, a 200 the whole file
// from its first byte, and the caller hears which before the sink's first byte; sizes and counts
// are the whole file's, so a window shows the bytes already there at once. Any other answer to
// the range fails before the sink gets a byte.
TEST_F(HttpClientTest, AGetForTheRestTakesThatRangeOrTheWholeFile) {
    const std::string file = Bytes(10000);
    using Ranges = ServedFile::Ranges;
    const struct {
        const char* Case;
        Ranges Answer;
        std::int64_t From;
        std::optional<std::int64_t> IfRange;
        std::int64_t Exact;
        std::int64_t Offset; // where the body began; -1: the request fails
        HttpError::Kind Failure = HttpError::Kind::Other;
        long Status = 0; // of the failure
    } cases[] = {
        {"the rest", Ranges::Honoured, 9000, Stamp, -1, 9000},
        {"the rest, of an exact length", Ranges::Honoured, 9000, Stamp, 10000, 9000},
        {"the rest, without If-Range", Ranges::Honoured, 9000, std::nullopt, -1, 9000},
        {"If-Range of another date", Ranges::Honoured, 9000, Stamp - 60, 10000, 0},
        {"ranges ignored", Ranges::Ignored, 9000, Stamp, 10000, 0},
        {"a 206 from another byte", Ranges::OffByOne, 9000, Stamp, -1, -1, HttpError::Kind::BadRange, 206},
        {"a range past the end", Ranges::Honoured, 10000, Stamp, -1, -1, HttpError::Kind::BadRange, 416},
        // The rest of another file than the one whose length is known: no beginning of it.
        {"another total than the exact length", Ranges::Honoured, 9000, Stamp, 12000, -1,
         HttpError::Kind::BadRange, 206},
        {"another whole length than the exact one", Ranges::Ignored, 9000, Stamp, 12000, -1,
         HttpError::Kind::WrongLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Server.Serve("/a.exe",
                     {.Body = file, .LastModified = Stamp, .RangeAnswer = c.Answer, .ServedAt = Stamp + 90});
        Server.ClearRequests();
        Events.clear();
        Counts.clear();
        Received.clear();
        std::vector<HttpClient::BodyStart> starts;
        HttpClient::GetRequest request{Url("/a.exe"),
                                       [&](std::string_view piece) {
                                           if (starts.empty())
                                               throw std::runtime_error("a byte before Starts");
                                           Received.append(piece);
                                       },
                                       Work, 0};
        request.ExactLength = c.Exact;
        request.RangeStart = c.From;
        request.IfRangeDate = c.IfRange;
        request.Starts = [&](const HttpClient::BodyStart& start) { starts.push_back(start); };
        const HttpOutcome outcome = Await([&](HttpClient::EndHandler onEnd) {
            return Client.StartGet(std::move(request), std::move(onEnd));
        });

        const auto asked = Server.ReceivedRequests();
        ASSERT_EQ(asked.size(), 1u);
        const auto header = [&](const char* name) {
            const auto found = asked[0].Headers.find(name);
            return found == asked[0].Headers.end() ? std::string() : found->second;
        };
        EXPECT_EQ(header("range"), "bytes=" + std::to_string(c.From) + "-");
        EXPECT_EQ(header("if-range"), c.IfRange ? platform::HttpDate(*c.IfRange) : "");
        if (c.Offset < 0) {
            ASSERT_TRUE(outcome.Error.has_value());
            EXPECT_EQ(outcome.Error->Failure(), c.Failure) << outcome.Error->what();
            EXPECT_EQ(outcome.Error->Status(), c.Status);
            EXPECT_TRUE(starts.empty());
            EXPECT_TRUE(Received.empty());
            EXPECT_FALSE(Ended());
            continue;
        }
        ASSERT_FALSE(outcome.Error.has_value()) << outcome.Error->what();
        EXPECT_EQ(outcome.Response.Status, c.Offset > 0 ? 206 : 200);
        EXPECT_EQ(outcome.Response.Offset, c.Offset);
        EXPECT_EQ(outcome.Response.ContentLength, 10000);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].Offset, c.Offset);
        EXPECT_EQ(starts[0].Length, 10000);
        EXPECT_EQ(starts[0].LastModified, Stamp);
        EXPECT_EQ(starts[0].Date, Stamp + 90);
        EXPECT_EQ(outcome.Response.Date, Stamp + 90);
        EXPECT_TRUE(Received == file.substr(static_cast<std::size_t>(c.Offset)));
        EXPECT_EQ(Events.front(), "begin 10000");
        EXPECT_EQ(Counts.back(), 10000);
        EXPECT_GE(Counts.front(), c.Offset) << "the progress did not count the bytes already there";
    }
}

// A GET without an exact length still has a bound: the most its whole file may be (MostBytes),
// and on a 206 the end of its range. An answer announcing more fails before the sink gets a byte;
// a body running past its bound is cut before the piece that would cross it, so an endless one
// ends at once.
TEST_F(HttpClientTest, AGetWithoutAnExactLengthStopsAtItsBound) {
    const std::string file = Bytes(10000);
    using Ranges = ServedFile::Ranges;
    const struct {
        const char* Case;
        ServedFile File;
        std::int64_t From; // RangeStart
        std::int64_t Most; // MostBytes
        std::optional<HttpError::Kind> Failure;
        std::size_t Sunk; // the bytes of the file from From on that reach the sink: all, or at most
        const char* Reason = "";
    } cases[] = {
        {"chunked, within the bound", {file, Stamp, Fault::Chunked}, 0, 10000, std::nullopt, 10000},
        {"no length, within the bound", {file, Stamp, Fault::NoLength}, 0, 10000, std::nullopt, 10000},
        {"the rest, within the bound", {file, Stamp}, 9000, 10000, std::nullopt, 1000},
        {"chunked, without end",
         {Bytes(64 << 10), Stamp, Fault::ChunkedEndless},
         0,
         3000000,
         HttpError::Kind::TooLarge,
         3000000,
         "the server sent more than the 3000000 bytes a file may have: "},
        {"no length, longer",
         {file, Stamp, Fault::NoLength},
         0,
         3000,
         HttpError::Kind::TooLarge,
         3000,
         "the server sent more than the 3000 bytes a file may have: "},
        {"a 200 announcing more",
         {file, Stamp},
         0,
         9999,
         HttpError::Kind::TooLarge,
         0,
         "the server announced 10000 bytes, more than the 9999 a file may have: "},
        {"a 206 of a longer file",
         {file, Stamp},
         9000,
         9999,
         HttpError::Kind::TooLarge,
         0,
         "the server announced 10000 bytes, more than the 9999 a file may have: "},
        {"a 206 running past its range, without a Content-Length",
         {.Body = file, .LastModified = Stamp, .RangeAnswer = Ranges::PastItsEnd},
         9000,
         -1,
         HttpError::Kind::BadRange,
         1000,
         "the server sent more than its Content-Range \"bytes 9000-9999/10000\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Server.Serve("/a.exe", c.File);
        Events.clear();
        Received.clear();
        // A sink handed more than the bound fails the request at once: a client that passed it an
        // endless body would otherwise never end.
        const auto sink = [&](std::string_view piece) {
            Received.append(piece);
            if (Received.size() > c.Sunk) throw std::runtime_error("the sink was handed more than the bound");
        };
        HttpClient::GetRequest request{Url("/a.exe"), sink, Work, 0};
        request.RangeStart = c.From;
        request.MostBytes = c.Most;
        const HttpOutcome outcome = Await([&](HttpClient::EndHandler onEnd) {
            return Client.StartGet(std::move(request), std::move(onEnd));
        });
        const std::string expected = Repeated(c.File.Body, c.From + c.Sunk).substr(c.From);
        if (!c.Failure) {
            ASSERT_FALSE(outcome.Error.has_value()) << outcome.Error->what();
            EXPECT_TRUE(Received == expected) << Received.size() << " bytes of " << expected.size();
            continue;
        }
        if (!outcome.Error) {
            ADD_FAILURE() << "GET succeeded";
            continue;
        }
        EXPECT_EQ(outcome.Error->Failure(), *c.Failure) << outcome.Error->what();
        EXPECT_EQ(std::string(outcome.Error->what()), c.Reason + Url("/a.exe"));
        EXPECT_FALSE(Ended());
        EXPECT_TRUE(Received.size() <= c.Sunk && Received == expected.substr(0, Received.size()))
            << "the sink got other bytes";
    }
}

// End handlers must not throw. One that does leaves through the event loop; the client is not
// silenced by it: the end it held back and every later end are still reported.
TEST_F(HttpClientTest, AnEndHandlerThatThrowsDoesNotSilenceTheClient) {
    // Requests that cannot start end from the event loop without a network wait: a few turns of
    // the loop deliver them.
    const auto turn = [] {
        for (int round = 0; round < 10; ++round)
            QCoreApplication::processEvents();
    };
    std::vector<std::string> reported;
    Client.StartGet({"gopher://127.0.0.1/a.exe", nullptr, {}, 0},
                    [](const HttpOutcome&) { throw std::runtime_error("a faulty end handler"); });
    Client.StartGet({"gopher://127.0.0.1/b.exe", nullptr, {}, 0},
                    [&](const HttpOutcome&) { reported.push_back("b"); });
    EXPECT_THROW(turn(), std::runtime_error);
    turn();
    ASSERT_EQ(reported, std::vector<std::string>{"b"})
        << "the end after the faulty handler's was never reported";

    Server.Serve("/c.exe", {Bytes(10), Stamp});
    EXPECT_EQ(Head(Url("/c.exe")).ContentLength, 10);
    EXPECT_EQ(Client.Pending(), 0u);
}

// A request's query: the run's slot, and beside it at most one "fresh=" (16 hex digits), a new one
// each time, in place of any it carried.
TEST(RequestQuery, TheSlotAndOneFreshParameterBesideIt) {
    EXPECT_EQ(platform::SlotQuery(5990658), "?slot=5990658");
    const struct {
        const char* Given;
        const char* Kept;
    } cases[] = {
        {"", "?fresh="},
        {"?slot=5990658", "?slot=5990658&fresh="},
        {"?slot=5990658&fresh=0123456789abcdef", "?slot=5990658&fresh="},
        {"?fresh=0123456789abcdef", "?fresh="},
    };
    for (const auto& c : cases) {
        const std::string fresh = platform::FreshQuery(c.Given);
        EXPECT_TRUE(fresh.starts_with(c.Kept)) << c.Given << " became " << fresh;
        const std::string digits = fresh.substr(std::string(c.Kept).size());
        EXPECT_EQ(digits.size(), 16u) << fresh;
        EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << fresh;
        EXPECT_NE(platform::FreshQuery(c.Given), fresh) << "the same query twice";
    }
}

} // namespace
