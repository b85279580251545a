#include "platform/Url.h"

#include <curl/curl.h>
#include <memory>
#include <stdexcept>

namespace platform {

std::string UrlPathSegment(std::string_view name) {
    if (name.empty()) return {};
    const std::unique_ptr<char, void (*)(void*)> escaped(
        curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size())), curl_free);
    if (!escaped) throw std::runtime_error("cannot encode a file name for a URL");
    return escaped.get();
}

} // namespace platform
