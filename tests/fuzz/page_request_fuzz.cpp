// Any bytes as the address, query and header values of a request the search
// page makes to the page, command and clip-data hosts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <glib.h>

#include "base/base64.h"
#include "search/page_requests.h"

namespace {

void check(bool promise) {
    if (!promise) std::abort();
}

// Printable ASCII only: every other byte of an address part is escaped.
bool escaped(const std::string& part) {
    for (const char c : part)
        if (c <= ' ' || c > '~') return false;
    return true;
}

// UTF-8 without a NUL, as the query and its values come out.
bool plainUtf8(const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// UTF-8 in which a NUL may appear, as a search keyword may hold one.
bool utf8(const std::string& text) {
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        if (!plainUtf8(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start))) return false;
        if (nul == std::string::npos) return true;
        start = nul + 1;
    }
}

bool hasSegment(const std::string& path, const std::string& segment) {
    return ("/" + path + "/").find("/" + segment + "/") != std::string::npos;
}

// A segment that names "." or ".." once its escapes are decoded.
bool hasEscapedDotSegment(const std::string& path) {
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        gchar* plain = g_uri_unescape_string(segment.c_str(), nullptr);
        const bool dot = plain != nullptr && (std::string(plain) == "." || std::string(plain) == "..");
        g_free(plain);
        if (dot) return true;
        if (slash == std::string::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const UriParts parts = splitUri(input);
    check(escaped(parts.scheme) && escaped(parts.server) && escaped(parts.path) && escaped(parts.query));
    // An absolute path has its dot segments, escaped or not, resolved.
    if (!parts.path.empty() && parts.path.front() == '/')
        check(!hasSegment(parts.path.substr(1), ".") && !hasSegment(parts.path.substr(1), "..") &&
              !hasEscapedDotSegment(parts.path.substr(1)));

    const PageFileRequest file = readPageFileRequest(input);
    if (file.refusal == 0) {
        // Only a file inside the two stored sets is looked up.
        check(file.name.rfind("web/", 0) == 0 || file.name.rfind("help/", 0) == 0);
        check(!hasSegment(file.name, "") && !hasSegment(file.name, ".") && !hasSegment(file.name, ".."));
        check(!hasEscapedDotSegment(file.name));
    } else {
        check((file.refusal == 404 || file.refusal == 500 || file.refusal == 501) && file.name.empty());
    }

    const ClipDataRequest clip = readClipDataRequest(input);
    check(clip.name.find('/') == std::string::npos && escaped(clip.name));
    check(!hasEscapedDotSegment(clip.name));

    for (const auto& [name, value] : parseQuery(input)) check(plainUtf8(name) && plainUtf8(value));

    const std::string keyword = decodeKeyword(input);
    check(utf8(keyword));
    if (!keyword.empty()) check(base64Encode(keyword.data(), keyword.size()).size() == input.size());
    // Any UTF-8 keyword the page encodes comes back as it was.
    if (utf8(input)) check(decodeKeyword(base64Encode(input.data(), input.size())) == input);

    headerNumber<int64_t>(input);
    headerNumber<int32_t>(input);
    return 0;
}
