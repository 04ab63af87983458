// Reading what the search page sends: the parts of its addresses, its query
// and header values, the file and clip-data requests, its bridge messages,
// and the names its saves write.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "search/bridge_message.h"
#include "search/page_requests.h"
#include "search/save_name.h"

namespace {

std::string show(const UriParts& p) {
    return p.scheme + "|" + (p.hasServer ? "1" : "0") + "|" + p.server + "|" + p.path + "|" + p.query;
}

}  // namespace

TEST(PageAddress, SplitsEscapesAndResolvesDotSegments) {
    // The expected strings fix the normal form. The scheme becomes lower case while the server
    // keeps its case; user, port and fragment are dropped. Escapes of plain letters and dots are
    // decoded, others stay escaped with upper-case digits, and raw spaces, control bytes and UTF-8
    // bytes become escaped. Dot segments go after that decoding: in "/web/.%2e/%2E/x" the second
    // segment reads as ".." and removes "web", the third reads as "." and vanishes, leaving "/x".
    // Empty segments stay, as in "//web//x".
    const std::pair<std::string, const char*> cases[] = {
        {"norvane://page/web/index.html?x=1#top", "norvane|1|page|/web/index.html|x=1"},
        {"norvane://data/0123456789abcdef0123456789abcdef?size=thumbnail",
         "norvane|1|data|/0123456789abcdef0123456789abcdef|size=thumbnail"},
        {"NORVANE://PAGE/web", "norvane|1|PAGE|/web|"},
        {"norvane://page/web/../help/a b.html", "norvane|1|page|/help/a%20b.html|"},
        {"norvane://page/web/./x/../y/.", "norvane|1|page|/web/y/|"},
        {"norvane://user@page:8080/web/%2e%2e/x", "norvane|1|page|/x|"},
        {"norvane://page/web/.%2e/%2E/x", "norvane|1|page|/x|"},
        {"norvane://p%61ge/%77eb/a%2fb%3f?x=%26%3d", "norvane|1|page|/web/a%2Fb%3F|x=%26%3D"},
        {"norvane://page/%c3%a9/\xc3\xa9", "norvane|1|page|/%C3%A9/%C3%A9|"},
        {"norvane://page/web/\x01\x7f x?\t", "norvane|1|page|/web/%01%7F%20x|%09"},
        {"norvane://page//web//x", "norvane|1|page|//web//x|"},
        {"norvane://page#frag?x", "norvane|1|page||"},
        {"norvane:////x", "norvane|1||//x|"},
        {"norvane:///x", "norvane|1||/x|"},
        {"norvane:page", "norvane|0||page|"},
        {"http://1.2.3.4/x", "http|1|1.2.3.4|/x|"},
        {"http://256.1.1.1/x", "http|1|256.1.1.1|/x|"},
        {"file://host/etc/passwd", "file|1|host|/etc/passwd|"},
        // Nothing is read from a malformed escape, port or server, a relative
        // address, a NUL or bytes that are not UTF-8.
        {"norvane://page?q=a%zz&b", "|0|||"},
        {"norvane://page/web/x%", "|0|||"},
        {"norvane://page:12x/web", "|0|||"},
        {"norvane://page:65536/x", "|0|||"},
        {"norvane://[fe80::1%25\x01]/web/x", "|0|||"},
        {"//page/web/x", "|0|||"},
        {"/a/b/../../../c", "|0|||"},
        {"1a:b", "|0|||"},
        {std::string("norvane://page/web/a\0/b", 24), "|0|||"},
        {"norvane://page/web/\xff", "|0|||"},
        {"norvane://page/web/\xc0\xaf", "|0|||"},
        {"norvane://page/web/\xf4\x90\x80\x80", "|0|||"},
    };
    // A refused address must leave all its parts empty, so a caller never sees a scheme or server
    // from half-read text.
    for (const auto& [uri, expected] : cases) EXPECT_EQ(show(splitUri(uri)), expected) << uri;
}

TEST(PageAddress, QueryNamesAndValuesUnescape) {
    using Pairs = std::map<std::string, std::string>;
    // Unescaping happens once: "%25zz" gives "%zz", which is not read again as an escape. A plus
    // sign stays a plus and does not become a space. The pieces are judged one by one, so the bad
    // "v=%zz" is lost whether it stands before or after "size=thumbnail", and the latter still
    // counts.
    const std::pair<std::string, Pairs> cases[] = {
        {"v=a%20b", {{"v", "a b"}}},
        {"v=%c3%a9", {{"v", "\xc3\xa9"}}},
        {"%c3%a9=v", {{"\xc3\xa9", "v"}}},
        {"v=%2B+", {{"v", "++"}}},
        {"v=%25zz", {{"v", "%zz"}}},
        // A piece with a malformed escape, an escaped NUL, or a name or value
        // that is not UTF-8 (a stray byte, an overlong form, a code above
        // U+10FFFF) is passed over; the other pieces count.
        {"size=thumbnail&v=%zz", {{"size", "thumbnail"}}},
        {"v=%zz&size=thumbnail", {{"size", "thumbnail"}}},
        {"v=%4", {}},
        {"v=%", {}},
        {"v=%%41", {}},
        {"size=thumbnail&v=a%00b", {{"size", "thumbnail"}}},
        {"%00=v", {}},
        {"v=%ff", {}},
        {"v=%c0%af", {}},
        {"v=%f4%90%80%80", {}},
        {"v=\xff", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(parseQuery(query), expected) << query;
}

TEST(PageCommandHeaders, NumbersAndKeywords) {
    // The whole header must be a number with at most a leading minus. A trailing space, a plus
    // sign or empty text gives 0, so 0 is also the answer for unreadable input.
    EXPECT_EQ(headerNumber<int64_t>("42"), 42);
    EXPECT_EQ(headerNumber<int64_t>("-7"), -7);
    EXPECT_EQ(headerNumber<int64_t>("7 "), 0);
    EXPECT_EQ(headerNumber<int64_t>("+7"), 0);
    EXPECT_EQ(headerNumber<int64_t>(""), 0);
    // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, but a value out of range must give
    // 0; the next line shows that it fits 64 bits.
    EXPECT_EQ(headerNumber<int32_t>("4294967297"), 0);
    EXPECT_EQ(headerNumber<int64_t>("4294967297"), 4294967297);

    // The base64 must be complete and exact: missing or extra padding, spaces, a line break or
    // text after the padding give an empty keyword. "YQ==" is one byte, "a", while "YQ" is refused
    // for its missing padding. The decoded bytes must also be UTF-8: "/w==" holds the single byte
    // 0xFF and gives nothing. A NUL is allowed, and "AGE=" keeps both of its bytes.
    const std::pair<std::string, std::string> keywords[] = {
        {"", ""},
        {"YWJj", "abc"},
        {"5Lit5paH", "\xe4\xb8\xad\xe6\x96\x87"},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YQ", ""},
        {"YQ=", ""},
        {"Y===", ""},
        {"YQ==YQ==", ""},
        {"YW Jj", ""},
        {"YWJj\n", ""},
        {"/w==", ""},
        {"AGE=", std::string("\0a", 2)},
        {"w6k=", "\xc3\xa9"},
    };
    for (const auto& [header, expected] : keywords) EXPECT_EQ(decodeKeyword(header), expected) << header;
}

TEST(PageRequests, FilesOfThePageHost) {
    struct Case {
        std::string uri;
        // Zero means the request may go on; otherwise this is the HTTP status to answer with, and
        // the name and type stay empty.
        int refusal;
        const char* name;
        const char* type;
    };
    // The name is the path without its leading slash and with empty segments removed, so
    // "/help//a/b.css" becomes "help/a/b.css". The folder is judged after the dot segments
    // resolve: "/web/%2e%2e/x" becomes "/x", which lies in neither web nor help, hence 501. In
    // "/web%2f..%2f..%2fetc/passwd" the escaped slashes do not separate, so the first folder is
    // one long name and is refused too.
    const Case cases[] = {
        {"norvane://page/web/index.html", 0, "web/index.html", "text/html"},
        {"norvane://page/help//a/b.css", 0, "help/a/b.css", "text/css"},
        {"norvane://page/web/x.js?v=1", 0, "web/x.js", "application/javascript"},
        {"norvane://page/web/clip.mp4", 0, "web/clip.mp4", "video/mp4"},
        {"norvane://page/web/readme", 0, "web/readme", ""},
        {"norvane://page/%77eb/index.html", 0, "web/index.html", "text/html"},
        {"norvane://page/web/", 404, "", ""},
        {"norvane://page/web", 404, "", ""},
        {"norvane://page/", 500, "", ""},
        {"norvane://page", 500, "", ""},
        {"norvane://page//web/x", 500, "", ""},
        {"norvane://page/etc/passwd", 501, "", ""},
        {"norvane://page/webx/a", 501, "", ""},
        // Dot segments, escaped or not, resolve before the folder is read and
        // never climb above the root; an escaped "/" stays inside one name; a
        // NUL or a byte that is not UTF-8 leaves nothing to read.
        {"norvane://page/web/../../help/x.html", 0, "help/x.html", "text/html"},
        {"norvane://page/help/.%2E/web/x.js", 0, "web/x.js", "application/javascript"},
        {"norvane://page/web/%2e%2e/x", 501, "", ""},
        {"norvane://page/web/%2e%2e/%2e%2e/etc/passwd", 501, "", ""},
        {"norvane://page/web/..%2f..%2fx", 0, "web/..%2F..%2Fx", ""},
        {"norvane://page/web%2f..%2f..%2fetc/passwd", 501, "", ""},
        {"norvane://page/web/a%00b", 0, "web/a%00b", ""},
        {"norvane://page/web/%ff", 0, "web/%FF", ""},
        {std::string("norvane://page/web/a\0/../../x", 29), 500, "", ""},
        {"norvane://page/web/\xff/../../../x", 500, "", ""},
        {"norvane://page/web/x%zz", 500, "", ""},
    };
    for (const Case& c : cases) {
        // Only the address is read here, with no look at stored files, so an accepted name may
        // still turn out to be missing.
        const PageFileRequest request = readPageFileRequest(c.uri);
        EXPECT_EQ(request.refusal, c.refusal) << c.uri;
        EXPECT_EQ(request.name, c.name) << c.uri;
        EXPECT_EQ(request.contentType, c.type) << c.uri;
    }
}

TEST(PageRequests, ClipDataNameAndSize) {
    struct Case {
        const char* uri;
        const char* name;
        bool thumbnail;
    };
    // The name is the last path segment, so "/x/abc" gives "abc" and a closing slash gives an
    // empty name. An escaped slash does not start a new segment: "..%2f..%2fabc" stays one name
    // and keeps its escapes. The thumbnail needs the exact value "thumbnail", escaped or not;
    // "thumb" does not count, and a later "size=full" turns it off.
    const Case cases[] = {
        {"norvane://data/abc?size=thumbnail", "abc", true},
        {"norvane://data/x/abc?size=thumb", "abc", false},
        {"norvane://data/abc?size=thumbnail&size=full", "abc", false},
        {"norvane://data/abc?%73ize=%74humbnail", "abc", true},
        {"norvane://data/abc/", "", false},
        {"norvane://data", "", false},
        {"norvane://data/a%2Fb", "a%2Fb", false},
        {"norvane://data/x/..%2f..%2fabc", "..%2F..%2Fabc", false},
        // A piece that cannot be read is passed over.
        {"norvane://data/abc?size=thumbnail&x", "abc", true},
        {"norvane://data/abc?size=thumbnail&x=%ff", "abc", true},
    };
    for (const Case& c : cases) {
        const ClipDataRequest request = readClipDataRequest(c.uri);
        EXPECT_EQ(request.name, c.name) << c.uri;
        EXPECT_EQ(request.thumbnail, c.thumbnail) << c.uri;
    }
}

TEST(PageRequests, OnlyTheSearchPageTalksToTheBridge) {
    // The check works on the split address, not on the raw text. Scheme and server match in either
    // case, but the "/web/" folder is case-sensitive. "/help/../web/x" resolves into web and
    // passes, while "/web/%2e%2e/help/x" resolves into help and fails. "norvane:page/web/x" has no
    // server, and an address that cannot be split is refused.
    const std::pair<const char*, bool> cases[] = {
        {"norvane://page/web/index.html", true},
        {"NORVANE://PAGE/web/index.html", true},
        {"norvane://x@page/web/", true},
        {"norvane://page/help/index.html", false},
        {"norvane://page/WEB/index.html", false},
        {"norvane://data/web/x", false},
        {"norvane://p%61ge/%77eb/x", true},
        {"http://page/web/x", false},
        {"norvane://page/help/../web/x", true},
        {"norvane:page/web/x", false},
        {"norvane://page/web/%2e%2e/help/x", false},
        {"norvane://pa%2Fge/web/x", false},
        {"norvane://page/web/x%zz", false},
        {"norvane://page:65536/web/x", false},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(isSearchPageAddress(url), expected) << url;
}

TEST(BridgeMessages, ReadsTheMembersOfTheRightType) {
    // The JSON type of "value" decides where it goes: a string fills text, a boolean fills flag,
    // and the other one stays unset.
    const BridgeMessage paste = readBridgeMessage(R"({"cmd":"paste","value":"abc"})");
    EXPECT_EQ(paste.cmd, "paste");
    EXPECT_EQ(paste.text, "abc");
    EXPECT_FALSE(paste.flag);

    // Fractions are cut toward zero, so 10.9 becomes 10 and -3.5 becomes -3, not -4.
    const BridgeMessage sync = readBridgeMessage(R"({"cmd":"menu_sync","value":true,"clientX":10.9,"clientY":-3.5})");
    EXPECT_EQ(sync.flag, true);
    EXPECT_FALSE(sync.text);
    EXPECT_EQ(sync.x, 10);
    EXPECT_EQ(sync.y, -3);

    // Members of the wrong type or range are left out one by one without losing the rest: the type
    // is still read, though the number 1 is neither text nor flag, 2147483648 is one above the
    // largest 32-bit integer, and "1" is a string.
    const BridgeMessage plugin =
        readBridgeMessage(R"({"cmd":"menu_plugin","type":"hash","value":1,"clientX":2147483648,"clientY":"1"})");
    EXPECT_EQ(plugin.type, "hash");
    EXPECT_FALSE(plugin.text);
    EXPECT_FALSE(plugin.flag);
    EXPECT_FALSE(plugin.x);
    EXPECT_FALSE(plugin.y);
    // The lower bound is exclusive. -2147483647.5 is cut to -2147483647 and kept, but -2147483648
    // is left out although a 32-bit integer could hold it.
    EXPECT_EQ(readBridgeMessage(R"({"cmd":"m","clientX":-2147483647.5})").x, -2147483647);
    EXPECT_FALSE(readBridgeMessage(R"({"cmd":"m","clientX":-2147483648})").x);

    // Without a string "cmd" in a well-formed object the whole message is dropped, so the valid
    // "value" beside "cmd":1 must not come through either.
    for (const char* nothing : {"", "[]", "\"hide\"", R"({"cmd":1,"value":"x"})", R"({"value":"x"})",
                                R"({"cmd":"hide")", "{\"cmd\":\"\xff\"}", "nul\0"}) {
        const BridgeMessage message = readBridgeMessage(nothing);
        EXPECT_EQ(message.cmd, "") << nothing;
        EXPECT_FALSE(message.text || message.flag || message.x || message.y) << nothing;
    }
}

TEST(SaveNames, OnePlainComponentSplitAtTheLastDot) {
    struct Case {
        std::string fileName;
        bool saved;
        const char* name;
        const char* extension;
    };
    // Folders are removed first, with both slash kinds as separators, and the rest splits at its
    // last dot: "report.final.pdf" gives "report.final" and "pdf". With no dot the whole text
    // counts as the extension, so "README" has an empty name. A NUL ends the text before folders
    // are looked for; otherwise the last row would give "x" instead of "safe.txt". Nothing is
    // saved when the last component is empty, "." or "..", though "..." is accepted.
    const Case cases[] = {
        {"report.final.pdf", true, "report.final", "pdf"},
        {"/home/a/notes.txt", true, "notes", "txt"},
        {"C:\\Users\\a\\photo.jpeg", true, "photo", "jpeg"},
        {"README", true, "", "README"},
        {".bashrc", true, "", "bashrc"},
        {"name.", true, "name", ""},
        {"...", true, "..", ""},
        {std::string("safe.txt\0/../../x", 17), true, "safe", "txt"},
        {"", false, "", ""},
        {".", false, "", ""},
        {"..", false, "", ""},
        {"a/..", false, "", ""},
        {"a/", false, "", ""},
        {"a\\.", false, "", ""},
    };
    for (const Case& c : cases) {
        const auto parts = fileClipSaveName(c.fileName);
        // A mismatch ends the test here, so the reads below happen only when parts holds a value.
        ASSERT_EQ(parts.has_value(), c.saved) << c.fileName;
        if (!parts) continue;
        EXPECT_EQ(parts->first, c.name) << c.fileName;
        EXPECT_EQ(parts->second, c.extension) << c.fileName;
    }
    // No number means no suffix, while 0 is a real number and is written as "(0)". The suffix goes
    // between name and dot, even when the name is empty.
    EXPECT_EQ(saveFileName("a", "txt", std::nullopt), "a.txt");
    EXPECT_EQ(saveFileName("a", "txt", 0), "a(0).txt");
    EXPECT_EQ(saveFileName("", "x", 12), "(12).x");
}
