#pragma once
// Pieces of URLs made from outside text.
#include <string>
#include <string_view>

namespace platform {

// The name as one URL path segment: every byte outside RFC 3986's unreserved characters
// (A-Z a-z 0-9 - . _ ~) is percent-encoded, so a space becomes "%20" and '/', '#', '?' and '%'
// stay part of the name instead of changing what is asked for.
std::string UrlPathSegment(std::string_view name);

} // namespace platform
