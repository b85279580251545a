// A file server on loopback that answers like a distant one: every answer waits WAIT
// milliseconds first, the round trip the benchmarks want to see the updater pay.
// Usage: SlowServer FOLDER WAIT [PORT]  (PORT 0 or none: a free one)
// The first line on standard output is the port, once the socket listens. Serves GET and HEAD
// of the files under FOLDER with Content-Length and Last-Modified (the file's mtime), keeps
// connections alive, and logs "METHOD PATH STATUS" a line on standard error.
#include <httplib.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Date in the form HTTP uses (Sun, 06 Nov 1994 08:49:37 GMT); the C locale names the days.
std::string HttpDate(time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: %s FOLDER WAIT-MS [PORT]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const auto wait = std::chrono::milliseconds(std::stol(argv[2]));
    const int port = argc > 3 ? std::stoi(argv[3]) : 0;

    httplib::Server server;
    // Room for many programs each holding a few kept-alive connections: a connection keeps its
    // thread while it lives.
    server.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server.set_keep_alive_max_count(100000);
    server.set_keep_alive_timeout(60);
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });

    // GET handlers answer HEAD too; the library then sends the headers without the body.
    server.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
        std::this_thread::sleep_for(wait);
        const std::string& path = request.path;
        struct stat info {};
        if (path.empty() || path[0] != '/' || path.find("/..") != std::string::npos ||
            stat((root + path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        const int file = open((root + path).c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            response.status = 403;
            response.set_content("not readable\n", "text/plain");
            return;
        }
        response.set_header("Last-Modified", HttpDate(info.st_mtime));
        response.set_content_provider(
            static_cast<size_t>(info.st_size), "application/octet-stream",
            [file](size_t offset, size_t length, httplib::DataSink& sink) {
                char block[64 * 1024];
                const ssize_t got = pread(file, block, std::min(length, sizeof block), static_cast<off_t>(offset));
                return got > 0 && sink.write(block, static_cast<size_t>(got));
            },
            [file](bool) { close(file); });
    });

    const int bound = port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1)
                               : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
