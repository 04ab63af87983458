// What the search page's addresses and requests say, read from plain bytes:
// the parts of an address, the command headers' values, the clip-data and
// page-file requests, and which addresses the page's view may load.
#pragma once

#include <charconv>
#include <map>
#include <string>

// An address split into its parts (RFC 3986). Text that is not UTF-8 reads as
// "", and a NUL ends the address. Characters outside a part's allowed set are
// percent-escaped, escapes already present are kept; the path has its "." and
// ".." segments resolved. A "file:" address has no server.
struct UriParts {
    std::string scheme;
    bool hasServer = false;
    std::string server;
    std::string path;
    std::string query;
};
UriParts splitUri(const std::string& uri);

// Percent-escapes decoded; "" when an escape is malformed or the result is
// not UTF-8, and the result ends at a decoded NUL.
std::string unescapeUri(const std::string& text);

// Name=value pairs joined by "&" (empty pieces skipped), both unescaped; a
// later name wins. Text that is not UTF-8 gives no pairs.
std::map<std::string, std::string> parseQuery(const std::string& query);

// A header value holding a whole decimal number (with an optional "-") that
// fits in Number; 0 otherwise.
template <typename Number>
Number headerNumber(const std::string& text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// The "keyword" header: strict Base64 of UTF-8; "" when it is not both.
std::string decodeKeyword(const std::string& header);

// A request to the clip-data host: the last path segment names the clip's
// file hash, "size=thumbnail" in the query asks for the thumbnail.
struct ClipDataRequest {
    std::string name;
    bool thumbnail = false;
};
ClipDataRequest readClipDataRequest(const std::string& uri);

// A request to the page host: the full name of a stored page file ("web/" or
// "help/" and the rest of the path without empty segments) and the content
// type its extension gives; or the status that refuses it (500 without a
// first segment, 501 for another first segment, 404 for a bare folder).
struct PageFileRequest {
    int refusal = 0;
    std::string name;
    std::string contentType;
};
PageFileRequest readPageFileRequest(const std::string& uri);

enum class NavigationDecision { Allow, OpenInBrowser, Refuse };

// Our scheme (and the empty first page) is allowed; http and https open in the browser.
NavigationDecision decideNavigation(const std::string& url);

// True for an address of the search page itself (our scheme, the page host,
// the "web/" files); the bridge acts only on messages from there.
bool isSearchPageAddress(const std::string& url);
