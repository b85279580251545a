// The download server's address as a user may write it in the settings file: whatever the text,
// HttpOrigin gives either nothing or an origin that asks for no path, user, query or fragment and
// that it gives back unchanged.
#include "platform/Url.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool AllowedInOrigin(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view(".:/[]-").find(c) != std::string_view::npos;
}

// The port after the host, when there is one: 1 to 65535 in at most five digits.
void CheckPort(std::string_view hostAndPort) {
    const std::size_t close = hostAndPort.rfind(']');
    const std::size_t colon = hostAndPort.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return;
    const std::string_view port = hostAndPort.substr(colon + 1);
    FUZZ_CHECK(!port.empty() && port.size() <= 5);
    int number = 0;
    for (const char c : port) {
        FUZZ_CHECK(c >= '0' && c <= '9');
        number = number * 10 + (c - '0');
    }
    FUZZ_CHECK(number >= 1 && number <= 65535);
    FUZZ_CHECK(colon > 0); // a host before it
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzz::SetInput(input);
    const std::string origin = platform::HttpOrigin(input);
    if (origin.empty()) return 0;

    const std::string_view scheme = origin.starts_with("https://") ? "https" : "http";
    FUZZ_CHECK(origin.starts_with("http://") || origin.starts_with("https://"));
    for (const char c : origin)
        FUZZ_CHECK(AllowedInOrigin(c));
    const std::string_view hostAndPort = std::string_view(origin).substr(scheme.size() + 3);
    FUZZ_CHECK(!hostAndPort.empty());
    FUZZ_CHECK(hostAndPort.find('/') == std::string_view::npos);
    CheckPort(hostAndPort);

    FUZZ_CHECK_EQ(platform::HttpOrigin(origin), origin);
    FUZZ_CHECK_EQ(platform::HttpOrigin(origin + "/"), origin);
    // Anything that would change what is asked for, or who asks, makes it no origin.
    for (const char* tail : {"/x", "/%2e", "?q", "?", "#f", "/?q"})
        FUZZ_CHECK_EQ(platform::HttpOrigin(origin + tail), std::string());
    FUZZ_CHECK_EQ(platform::HttpOrigin(std::string(scheme) + "://user@" + std::string(hostAndPort)), std::string());
    FUZZ_CHECK_EQ(platform::HttpOrigin(std::string(scheme) + "://user:pw@" + std::string(hostAndPort)), std::string());
    return 0;
}
