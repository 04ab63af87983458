/*
 * Splits addresses with GLib and draws every decision about them from the parts. splitUri is the
 * base: the clip-data and page-file readers, the navigation decision and the page test all start
 * from its result. It reports failure through parts left at their defaults, so callers see an
 * empty scheme and no server rather than an error. Paths are compared and returned still escaped,
 * while parseQuery unescapes a query only after cutting it at "&". Nothing is kept between calls,
 * so the functions can be called in any order.
 */
#include "search/page_requests.h"

#include <memory>

#include <glib.h>

#include "base/utils.h"
#include "platform/web_scheme.h"

namespace {

struct UriUnref {
    // unique_ptr skips the deleter for a null pointer, so a failed parse needs no check here.
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriHandle = std::unique_ptr<GUri, UriUnref>;

// Escapes stay in every part (the server's too), so that what they stand for
// is never taken for a separator; GLib still escapes the bytes that are not
// printable ASCII and resolves the path's dot segments.
constexpr auto kUriFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

// UTF-8 without a NUL.
bool plainUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// UTF-8 in which a NUL may appear.
bool utf8WithNuls(const std::string& text) {
    // With a length given, GLib's validation refuses a NUL, so the text is checked in the runs
    // between them: "a", NUL, "b" is read as "a" and then "b". A run may be empty, as after a
    // trailing NUL.
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        const size_t end = nul == std::string::npos ? text.size() : nul;
        if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
        if (nul == std::string::npos) return true;
        start = nul + 1;
    }
}

std::string orEmpty(const char* text) { return text != nullptr ? text : ""; }

// GLib escapes every other byte of a server, but keeps the zone of an IPv6
// literal ("[fe80::1%25eth0]") as it finds it, unescaped.
bool printableAscii(const std::string& text) {
    // Bytes from 0x80 up fail whichever way char is signed: as negative values they are below the
    // space, as positive ones above "~".
    for (const char c : text)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// Strict Base64: whole groups of four, "=" only as the padding of the last
// one; empty when anything else is found.
bool strictBase64Decode(const std::string& text, std::string& out) {
    static constexpr auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    out.clear();
    // Empty text passes this test and decodes to empty output.
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        unsigned int group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // "=" is accepted only in the third and fourth places of the last group; elsewhere it
            // falls through to value(), which gives -1 and refuses the text.
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int v = value(c);
            // Once a "=" has been read, no digit may follow it, so "QQ=A" is refused.
            if (v < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<unsigned int>(v);
        }
        // The group holds 24 bits, and each "=" takes one byte off the end. For "QQ==" both digits
        // are 16, the group becomes 16 * 64 + 16 = 1040 shifted left by 12, and its top byte is
        // 65, "A"; the two lower bytes are dropped.
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return true;
}

std::string contentTypeOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    // The last dot is looked for in the whole path, not just its last segment: "web/a.b/c" gives
    // "b/c", which matches no type. The comparison is case-sensitive, so "HTML" gives no type
    // either.
    const std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    if (extension == "mp4") return "video/" + extension;
    if (extension == "html") return "text/html";
    if (extension == "css") return "text/css";
    if (extension == "js") return "application/javascript";
    return {};
}

}  // namespace

UriParts splitUri(const std::string& uri) {
    UriParts parts;
    // This has to come before c_str() below, which would end the address at an embedded NUL and
    // parse only the front of it.
    if (!plainUtf8(uri)) return parts;
    const UriHandle parsed(g_uri_parse(uri.c_str(), kUriFlags, nullptr));
    if (!parsed) return parts;
    const std::string server = orEmpty(g_uri_get_host(parsed.get()));
    // Tested before any part is filled in, so that a refused server leaves the whole result empty.
    if (!printableAscii(server)) return parts;
    parts.scheme = orEmpty(g_uri_get_scheme(parsed.get()));
    // Kept apart from the server text because orEmpty makes a missing server and an empty one look
    // the same.
    parts.hasServer = g_uri_get_host(parsed.get()) != nullptr;
    parts.server = server;
    parts.path = orEmpty(g_uri_get_path(parsed.get()));
    parts.query = orEmpty(g_uri_get_query(parsed.get()));
    return parts;
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    // An empty query makes one pass with an empty piece; the last piece sets start to size + 1,
    // which ends the loop.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        // Each piece read on its own, so that one GLib refuses costs only itself.
        const std::string piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        GHashTable* read =
            g_uri_parse_params(piece.data(), static_cast<gssize>(piece.size()), "&", G_URI_PARAMS_NONE, nullptr);
        if (read == nullptr) continue;
        GHashTableIter each;
        gpointer name = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&each, read);
        // The table owns both strings, so they are copied into the map before the table is
        // released.
        while (g_hash_table_iter_next(&each, &name, &value))
            pairs[static_cast<const char*>(name)] = static_cast<const char*>(value);
        g_hash_table_unref(read);
    }
    return pairs;
}

std::string decodeKeyword(const std::string& header) {
    std::string text;
    // Text decoded before a bad character is dropped here, so a caller gets the whole keyword or
    // an empty one.
    if (!strictBase64Decode(header, text)) return {};
    if (!utf8WithNuls(text)) return {};
    return text;
}

ClipDataRequest readClipDataRequest(const std::string& uri) {
    const UriParts parts = splitUri(uri);
    const size_t slash = parts.path.rfind('/');
    ClipDataRequest request;
    // A path that ends in "/" gives an empty name.
    request.name = parts.path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto query = parseQuery(parts.query);
    const auto size = query.find("size");
    request.thumbnail = size != query.end() && size->second == "thumbnail";
    return request;
}

PageFileRequest readPageFileRequest(const std::string& uri) {
    std::string path = splitUri(uri).path;
    PageFileRequest request;
    // Only one leading slash is removed, so a path that starts with "//" still has an empty first
    // segment and gets 500.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string first = path.substr(0, path.find('/'));
    if (first.empty()) {
        request.refusal = 500;
        return request;
    }
    if (first != "help" && first != "web") {
        request.refusal = 501;
        return request;
    }
    // "", "/" and "//" between names read as one "/"; leading and trailing ones go.
    for (const std::string& piece : splitString(path, "/")) {
        if (!request.name.empty()) request.name += '/';
        request.name += piece;
    }
    // The name is no longer than the first segment when nothing follows it: "/web" gives "web", 3
    // against 3, hence 404.
    if (request.name.size() <= first.size()) {
        request.refusal = 404;
        request.name.clear();
        return request;
    }
    request.contentType = contentTypeOf(path);
    return request;
}

NavigationDecision decideNavigation(const std::string& url) {
    // This address has no server, so it must be let through before the server test below.
    if (url == "about:blank") return NavigationDecision::Allow;
    const UriParts parts = splitUri(url);
    if (!parts.hasServer) return NavigationDecision::Refuse;
    if (parts.scheme == kWebScheme) return NavigationDecision::Allow;
    if (parts.scheme == "http" || parts.scheme == "https") return NavigationDecision::OpenInBrowser;
    return NavigationDecision::Refuse;
}

bool isSearchPageAddress(const std::string& url) {
    const UriParts parts = splitUri(url);
    // The path is tested after its dot segments are resolved: "/web/../help/a" arrives as
    // "/help/a" and does not count. An unreadable address fails on its empty scheme.
    return parts.scheme == kWebScheme && g_ascii_strcasecmp(parts.server.c_str(), kPageHost) == 0 &&
           parts.path.rfind("/web/", 0) == 0;
}
