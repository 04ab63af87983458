// What the search page's addresses and requests say, read from plain bytes:
// the parts of an address, the command headers' values, the clip-data and
// page-file requests, and which addresses the page's view may load. GLib's
// URI parser reads the addresses.
#pragma once

#include <charconv>
#include <map>
#include <string>

// An absolute address split into its parts (RFC 3986) by GLib. The scheme is
// in lower case. The server, path and query keep their escapes, so that an
// escaped "/", "&" or "=" is never taken for a separator: escapes of
// unreserved characters are decoded, the others come out in upper case, and
// every byte that is not printable ASCII is escaped. The path has its "." and
// ".." segments resolved, escaped dots counting as dots. Text that is not
// UTF-8 or holds a NUL, an address without a scheme, and one GLib does not
// read (a malformed escape, host or port) or whose server it leaves with other
// bytes give no parts at all: an empty scheme.
struct UriParts {
    std::string scheme;
    bool hasServer = false;
    std::string server;
    std::string path;
    std::string query;
};
UriParts splitUri(const std::string& uri);

// Name=value pairs of an escaped query joined by "&", both unescaped; a later
// name wins. A piece that cannot be read is passed over: an empty one, one
// without "=", one with a malformed escape, or one whose name or value
// unescapes to a NUL or to text that is not UTF-8.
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
// file hash (still escaped), "size=thumbnail" in the query asks for the
// thumbnail.
struct ClipDataRequest {
    std::string name;
    bool thumbnail = false;
};
ClipDataRequest readClipDataRequest(const std::string& uri);

// A request to the page host: the full name of a stored page file ("web/" or
// "help/" and the rest of the resolved, still escaped path without empty
// segments) and the content type its extension gives; or the status that
// refuses it (500 without a first segment, 501 for another first segment, 404
// for a bare folder).
struct PageFileRequest {
    int refusal = 0;
    std::string name;
    std::string contentType;
};
PageFileRequest readPageFileRequest(const std::string& uri);

enum class NavigationDecision { Allow, OpenInBrowser, Refuse };

// Our scheme with a server (and the empty first page) is allowed; http and
// https with a server open in the browser; anything else, and any address
// splitUri cannot read, is refused.
NavigationDecision decideNavigation(const std::string& url);

// True for an address of the search page itself (our scheme, the page host in
// any letter case, the "web/" files); the bridge acts only on messages from
// there.
bool isSearchPageAddress(const std::string& url);
