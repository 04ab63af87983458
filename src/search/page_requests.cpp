#include "search/page_requests.h"

#include <vector>

#include "base/utils.h"
#include "platform/web_scheme.h"

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
        return true;
    default:
        return false;
    }
}
bool isEndOfPath(char c) { return c == '\0' || c == '#' || c == '?'; }

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int more = 0;
        unsigned int code = 0;
        unsigned int least = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1, code = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, code = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        p += more;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

// The address as the parser reads it: "" when it is not UTF-8, cut at a NUL.
std::string readableText(const std::string& text) {
    if (!isUtf8(text)) return {};
    return text.substr(0, text.find('\0'));
}

// Appends the escape at p as it is, or the byte at p escaped.
void appendEscaped(std::string& out, const char*& p) {
    if (p[0] == '%' && isHex(p[1]) && isHex(p[2])) {
        out.append(p, 3);
        p += 3;
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    const auto c = static_cast<unsigned char>(*p++);
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
}

const char* parseScheme(const char* p, UriParts& parts) {
    if (!isAlpha(*p)) return p;
    const char* q = p + 1;
    while (isAlpha(*q) || isDigit(*q) || *q == '+' || *q == '-' || *q == '.') ++q;
    if (*q != ':') return p;
    parts.scheme.assign(p, q);
    return q + 1;
}

const char* parseUserInfo(const char* p) {
    const char* q = p;
    std::string ignored;
    while (*q && *q != '@' && *q != '/' && *q != '#' && *q != '?') {
        if (isUnreserved(*q) || isSubDelim(*q) || *q == ':')
            ++q;
        else
            appendEscaped(ignored, q);
    }
    return *q == '@' ? q + 1 : p;
}

// One to three digits; three that exceed 255 end the literal.
bool parseOctet(const char*& p) {
    if (!isDigit(p[0])) return false;
    if (!isDigit(p[1])) {
        p += 1;
        return true;
    }
    if (!isDigit(p[2])) {
        p += 2;
        return true;
    }
    if (!(p[0] < '2' || (p[0] == '2' && (p[1] < '5' || (p[1] == '5' && p[2] <= '5'))))) return false;
    p += 3;
    return true;
}

bool parseIPv4(const char*& p) {
    const char* q = p;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*q != '.') return false;
            ++q;
        }
        if (!parseOctet(q)) return false;
    }
    p = q;
    return true;
}

// A bracketed literal: hex digits, ":" and "." up to the closing "]".
bool parseIPLiteral(const char*& p) {
    const char* q = p + 1;
    while (isHex(*q) || *q == ':' || *q == '.') ++q;
    if (*q != ']' || q == p + 1) return false;
    p = q + 1;
    return true;
}

const char* parseServer(const char* p, UriParts& parts) {
    const char* q = p;
    if (*p == '[' ? parseIPLiteral(q) : parseIPv4(q)) {
        parts.server.assign(*p == '[' ? p + 1 : p, *p == '[' ? q - 1 : q);
    } else {
        q = p;
        while (*q && *q != '/' && *q != ':' && *q != '#' && *q != '?') {
            if (isUnreserved(*q) || isSubDelim(*q))
                parts.server += *q++;
            else
                appendEscaped(parts.server, q);
        }
    }
    parts.hasServer = true;
    return q;
}

const char* parsePort(const char* p) {
    if (*p != ':') return p;
    ++p;
    while (isDigit(*p)) ++p;
    return p;
}

const char* parseAuthority(const char* p, UriParts& parts) {
    if (p[0] != '/' || p[1] != '/') return p;
    p += 2;
    if (parts.scheme == "file") return p;
    return parsePort(parseServer(parseUserInfo(p), parts));
}

const char* parsePath(const char* p, UriParts& parts) {
    if (isEndOfPath(*p)) return p;
    // After a server name the path starts with "/"; after an empty one it may not start with "//".
    if (parts.hasServer && (parts.server.empty() ? p[0] == '/' && p[1] == '/' : *p != '/')) return p;
    const bool absolute = *p == '/';
    if (absolute) parts.path += *p++;
    std::vector<std::string> segments;
    std::string segment;
    for (;;) {
        const bool end = isEndOfPath(*p);
        if (end || *p == '/') {
            if (segment == "..") {
                if (!segments.empty() && segments.back() != "..")
                    segments.pop_back();
                else if (!absolute)
                    segments.push_back("..");
            } else if (segment == ".") {
                // "path/." names "path/", not "path".
                if (end) segments.push_back("");
            } else {
                segments.push_back(segment);
            }
            if (end) break;
            segment.clear();
            ++p;
            continue;
        }
        if (isUnreserved(*p) || isSubDelim(*p) || *p == ':' || *p == '@')
            segment += *p++;
        else
            appendEscaped(segment, p);
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) parts.path += '/';
        parts.path += segments[i];
    }
    return p;
}

void parseQueryPart(const char* p, UriParts& parts) {
    if (*p != '?') return;
    ++p;
    while (*p && *p != '#') {
        if (isUnreserved(*p) || isSubDelim(*p) || *p == ':' || *p == '@' || *p == '/' || *p == '?')
            parts.query += *p++;
        else
            appendEscaped(parts.query, p);
    }
}

std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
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
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        unsigned int group = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const int v = value(c);
            if (v < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<unsigned int>(v);
        }
        out += static_cast<char>(group >> 16);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return true;
}

std::string contentTypeOf(const std::string& path) {
    const size_t dot = path.rfind('.');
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
    const std::string text = readableText(uri);
    const char* p = parseScheme(text.c_str(), parts);
    p = parseAuthority(p, parts);
    p = parsePath(p, parts);
    parseQueryPart(p, parts);
    return parts;
}

std::string unescapeUri(const std::string& text) {
    const std::string readable = readableText(text);
    std::string out;
    for (const char* p = readable.c_str(); *p; ++p) {
        if (*p == '%' && isHex(p[1]) && isHex(p[2])) {
            out += static_cast<char>(hexValue(p[1]) * 16 + hexValue(p[2]));
            p += 2;
        } else {
            out += *p;
        }
    }
    out.resize(out.find('\0') == std::string::npos ? out.size() : out.find('\0'));
    return isUtf8(out) ? out : std::string();
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> pairs;
    if (!isUtf8(query)) return pairs;
    for (const std::string& piece : splitString(query, "&")) {
        const size_t equals = piece.find('=');
        const std::string name = piece.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
        pairs[unescapeUri(name)] = unescapeUri(value);
    }
    return pairs;
}

std::string decodeKeyword(const std::string& header) {
    std::string text;
    if (!strictBase64Decode(header, text)) return {};
    if (!isUtf8(text)) return {};
    return text;
}

ClipDataRequest readClipDataRequest(const std::string& uri) {
    const UriParts parts = splitUri(uri);
    const size_t slash = parts.path.rfind('/');
    ClipDataRequest request;
    request.name = parts.path.substr(slash == std::string::npos ? 0 : slash + 1);
    const auto query = parseQuery(parts.query);
    const auto size = query.find("size");
    request.thumbnail = size != query.end() && size->second == "thumbnail";
    return request;
}

PageFileRequest readPageFileRequest(const std::string& uri) {
    std::string path = splitUri(uri).path;
    PageFileRequest request;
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
    if (request.name.size() <= first.size()) {
        request.refusal = 404;
        request.name.clear();
        return request;
    }
    request.contentType = contentTypeOf(path);
    return request;
}

NavigationDecision decideNavigation(const std::string& url) {
    if (url == "about:blank") return NavigationDecision::Allow;
    const UriParts parts = splitUri(url);
    const std::string scheme = asciiLower(parts.scheme);
    if (scheme == kWebScheme && parts.hasServer) return NavigationDecision::Allow;
    if ((scheme == "http" || scheme == "https") && parts.hasServer) return NavigationDecision::OpenInBrowser;
    return NavigationDecision::Refuse;
}

bool isSearchPageAddress(const std::string& url) {
    const UriParts parts = splitUri(url);
    return asciiLower(parts.scheme) == kWebScheme && asciiLower(parts.server) == kPageHost &&
           parts.path.rfind("/web/", 0) == 0;
}
