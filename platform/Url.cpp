#include "platform/Url.h"

#include "platform/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <sodium.h>
#include <stdexcept>

namespace platform {

namespace {

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One part of a parsed URL; nullopt when the URL has no such part.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (Curl().url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string value = text;
    Curl().free(text);
    return value;
}

// The URL parsed as written (no scheme guessed, nothing encoded on the way); null when libcurl
// cannot parse it.
UrlHandle Parsed(std::string_view text) {
    UrlHandle url(Curl().url(), Curl().url_cleanup);
    const std::string whole(text);
    if (url && Curl().url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK) url.reset();
    return url;
}

bool IsHostName(const std::string& host) {
    if (host.empty()) return false;
    // curl has checked an address in brackets already.
    if (host.front() == '[') return host.back() == ']';
    for (const char c : host)
        if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '.' &&
            c != '-')
            return false;
    return true;
}

bool IsPort(const std::optional<std::string>& port) {
    if (!port) return true;
    if (port->empty() || port->size() > 5) return false;
    for (const char c : *port)
        if (c < '0' || c > '9') return false;
    const int number = std::stoi(*port);
    return number >= 1 && number <= 65535;
}

} // namespace

std::string HttpOrigin(std::string_view text) {
    // curl decodes escapes in the host, and the name it gives may read as another host when parsed
    // again ("5%35" is "55", which is 0.0.0.55): a host written with escapes is not a host name.
    if (text.find('%') != std::string_view::npos) return {};
    const UrlHandle url = Parsed(text);
    if (!url) return {};
    const auto scheme = Part(url.get(), CURLUPART_SCHEME);
    const auto host = Part(url.get(), CURLUPART_HOST);
    const auto port = Part(url.get(), CURLUPART_PORT);
    const auto path = Part(url.get(), CURLUPART_PATH);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return {};
    if (!host || !IsHostName(*host) || !IsPort(port)) return {};
    if (path && *path != "/" && !path->empty()) return {};
    for (const CURLUPart absent : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                                   CURLUPART_FRAGMENT, CURLUPART_ZONEID})
        if (Part(url.get(), absent)) return {};
    // Rebuilt from what was checked, so nothing the parser let pass unseen can reach a request.
    return *scheme + "://" + *host + (port ? ":" + *port : "");
}

std::string ServerOfUrl(std::string_view text) {
    const UrlHandle url = Parsed(text);
    if (!url) return {};
    const auto scheme = Part(url.get(), CURLUPART_SCHEME);
    const auto host = Part(url.get(), CURLUPART_HOST);
    char* port = nullptr;
    if (!scheme || !host || Curl().url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return {};
    std::string server = *scheme + "://" + *host + ":" + port;
    Curl().free(port);
    std::transform(server.begin(), server.end(), server.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return server;
}

std::string DecodedPathBelowOrigin(std::string_view text) {
    const UrlHandle url = Parsed(text);
    if (!url) return {};
    char* path = nullptr;
    if (Curl().url_get(url.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) return {};
    std::string decoded = path;
    Curl().free(path);
    return decoded.starts_with('/') ? decoded.substr(1) : decoded;
}

std::string SlotQuery(std::int64_t slot) {
    return "?slot=" + std::to_string(slot);
}

std::string FreshQuery(std::string_view query) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    unsigned char bytes[8];
    randombytes_buf(bytes, sizeof bytes);
    static const char* const Hex = "0123456789abcdef";
    // A query asked past caches once already gets a new parameter, not a second one.
    std::string_view kept = query.substr(0, query.find("fresh="));
    if (!kept.empty() && (kept.back() == '&' || kept.back() == '?')) kept.remove_suffix(1);
    std::string fresh(kept);
    fresh += fresh.empty() ? "?fresh=" : "&fresh=";
    for (const unsigned char byte : bytes) {
        fresh += Hex[byte >> 4];
        fresh += Hex[byte & 0x0F];
    }
    return fresh;
}

std::string BareName(const std::string& file) {
    return file.substr(file.rfind('/') + 1);
}

bool NamesAFile(const std::string& bareName) {
    return bareName != "" && bareName != "." && bareName != "..";
}

std::string UrlPathSegment(std::string_view name) {
    if (name.empty()) return {};
    const std::unique_ptr<char, void (*)(void*)> escaped(
        Curl().easy_escape(nullptr, name.data(), static_cast<int>(name.size())), Curl().free);
    if (!escaped) throw std::runtime_error("cannot encode a file name for a URL");
    return escaped.get();
}

} // namespace platform
