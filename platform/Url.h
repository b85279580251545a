#pragma once
// Pieces of URLs made from outside text.
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The name as one URL path segment: every byte outside RFC 3986's unreserved characters
// (A-Z a-z 0-9 - . _ ~) is percent-encoded, so a space becomes "%20" and '/', '#', '?' and '%'
// stay part of the name instead of changing what is asked for.
std::string UrlPathSegment(std::string_view name);

// The text after the last '/' of a file name.
std::string BareName(const std::string& file);
// "", "." and ".." name a folder or its parent, never a file to fetch or start.
bool NamesAFile(const std::string& bareName);

// The text as an http or https origin, "scheme://host[:port]" (scheme in lower case, no trailing
// '/'), when it is exactly that: a host name of letters, digits, '.' and '-', or an IPv6
// address in brackets; a port of 1 to 65535; at most a lone '/' as path; no user, query,
// fragment or percent-escape. Empty otherwise. Parsed by libcurl's URL parser, which neither
// recurses nor allocates more than the text's size.
std::string HttpOrigin(std::string_view text);

// The server a URL names, "scheme://host:port" in lower case with the port always written
// ("http://example.test:80" for "HTTP://Example.test/a.exe"): two URLs of the same server give the
// same text. Empty when the URL cannot be parsed.
std::string ServerOfUrl(std::string_view url);

// The URL's path without its leading '/', percent-escapes decoded ("ftp/64/a b.exe" for
// "http://host/ftp/64/a%20b.exe"): how a signature names the file it was made for. Empty when
// the URL cannot be parsed or its path cannot be decoded.
std::string DecodedPathBelowOrigin(std::string_view url);

// The query of a request made in snapshot slot slot ("?slot=N"): every request of one run carries
// the same one, so a cache keeps one copy of a file per slot and hands each run one snapshot.
// Servers of static files serve the file unchanged.
std::string SlotQuery(std::int64_t slot);

// query ("" or a request's own, "?slot=N") with a parameter no cache can have seen beside it,
// "fresh=" and 16 random hex digits ("?slot=N&fresh=…", or "?fresh=…"), in place of the one it
// carried, if any: appended to a URL, the request passes every cache, also one that ignores
// "Cache-Control: no-cache". Servers of static files serve the file unchanged.
std::string FreshQuery(std::string_view query = {});

} // namespace platform
