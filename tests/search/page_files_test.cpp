// The page host: stored page files by name, their content types, the status
// of bad paths, and the headers every reply carries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/local_container.h"
#include "search/static_web_view_handler.h"
#include "search/web_test_support.h"

namespace {

using norvane::test::RecordingReply;
using norvane::test::run;
using norvane::test::webRequest;

// Seals a fixture with the same two numbers each time. The tables expect the plain text back, so a
// matching body shows that the handler opened the stored form rather than passing it through.
std::string sealed(const std::string& text) { return localSeal(text.data(), text.size(), 7, 9); }

// Small stored sets standing in for the program's own.
StaticWebViewHandler fixtureHandler() {
    // Static storage lets the lambda below use the map without capturing it, and keeps the map
    // alive after this function returns the handler.
    static const std::map<std::string, std::string> files = {
        {"web/index.html", sealed("<p>page</p>")}, {"web/app.js", sealed("run();")},
        {"web/style.css", sealed("p{}")},          {"web/clip.mp4", sealed("movie")},
        {"web/movie.MP4", sealed("MOVIE")},        {"web/pic.webp", sealed("RIFF")},
        {"web/broken.html", "not a container"},    {"help/preview.html", sealed("<p>help</p>")},
        {"web/sub/deep.css", sealed("q{}")},
    };
    // The lookup is exact and case-sensitive, and nullopt stands for a missing file.
    // "web/broken.html" is found but was never sealed, so it tests a stored file that cannot be
    // opened.
    return StaticWebViewHandler([](const std::string& name) -> std::optional<std::string> {
        const auto it = files.find(name);
        if (it == files.end()) return std::nullopt;
        return it->second;
    });
}

// Called for refusals as well as for served files, so an error reply must carry the same headers.
// `what` names the failing case in the output.
void expectCommonHeaders(const RecordingReply& reply, const std::string& what) {
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "norvane://page") << what;
    EXPECT_EQ(reply.header("Cache-Control"), "no-cache, no-store, must-revalidate") << what;
    EXPECT_EQ(reply.header("Pragma"), "no-cache") << what;
    EXPECT_EQ(reply.header("Expires"), "0") << what;
    EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff") << what;
    // Compares whole values: a header that is just "*" fails, while a longer value containing a
    // star passes.
    for (const auto& [name, value] : reply.headers()) EXPECT_NE(value, "*") << what << " " << name;
}

}  // namespace

TEST(PageFiles, StatusContentTypeAndBodyByPath) {
    using Finish = WebReply::Finish;
    struct Case {
        std::string path;
        int status;
        std::string type;
        Finish finish;
        std::string body;
    };
    // The statuses separate three failures: 500 when no first folder can be read ("/",
    // "//web/index.html"), 501 for a folder other than web or help, and 404 for a known folder
    // without such a file. Types go by the exact ending, so "movie.MP4" has none, and
    // "/web//sub//deep.css/" finds web/sub/deep.css but gets no type because of its last slash. A
    // stored file that fails to open still answers 200, with an empty body.
    const Case cases[] = {
        {"/web/index.html", 200, "text/html", Finish::Text, "<p>page</p>"},
        {"/help/preview.html", 200, "text/html", Finish::Text, "<p>help</p>"},
        {"/web/app.js", 200, "application/javascript", Finish::Text, "run();"},
        {"/web/style.css", 200, "text/css", Finish::Text, "p{}"},
        {"/web/clip.mp4", 200, "video/mp4", Finish::Text, "movie"},
        {"/web/pic.webp", 200, "", Finish::Text, "RIFF"},
        {"/web/movie.MP4", 200, "", Finish::Text, "MOVIE"},
        {"/web//sub//deep.css/", 200, "", Finish::Text, "q{}"},
        {"/web/sub/deep.css", 200, "text/css", Finish::Text, "q{}"},
        {"/web/broken.html", 200, "text/html", Finish::Text, ""},
        {"/web/index.html?x=1", 200, "text/html", Finish::Text, "<p>page</p>"},
        {"/", 500, "", Finish::Error, ""},
        {"", 500, "", Finish::Error, ""},
        {"//web/index.html", 500, "", Finish::Error, ""},
        {"/other/index.html", 501, "", Finish::Error, ""},
        {"/Web/index.html", 501, "", Finish::Error, ""},
        {"/web/missing.html", 404, "", Finish::Error, ""},
        {"/web/Index.html", 404, "", Finish::Error, ""},
        {"/web", 404, "", Finish::Error, ""},
        {"/web/", 404, "", Finish::Error, ""},
        {"/web/sub", 404, "", Finish::Error, ""},
    };
    // One handler answers the whole table, so no reply may depend on the requests before it.
    StaticWebViewHandler handler = fixtureHandler();
    for (const Case& c : cases) {
        auto reply = run(handler, webRequest(webAddress(kPageHost, c.path)));
        EXPECT_EQ(reply->status(), c.status) << c.path;
        EXPECT_EQ(reply->contentType(), c.type) << c.path;
        EXPECT_EQ(reply->finish(), c.finish) << c.path;
        EXPECT_EQ(reply->body(), c.body) << c.path;
        expectCommonHeaders(*reply, c.path);
        EXPECT_EQ(reply->header("Content-Security-Policy"), kPageContentSecurityPolicy) << c.path;
    }
}

TEST(PageFiles, ThePolicyAllowsOnlyOurScheme) {
    const std::string policy = kPageContentSecurityPolicy;
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    // The semicolon ends the directive, so no further source can follow norvane: here. The
    // script-src check below has none and leaves room for more sources.
    EXPECT_NE(policy.find("connect-src norvane:;"), std::string::npos);
    EXPECT_NE(policy.find("script-src norvane:"), std::string::npos);
    EXPECT_EQ(policy.find('*'), std::string::npos);
    // Also rules out "https", which contains the same letters.
    EXPECT_EQ(policy.find("http"), std::string::npos);
    EXPECT_EQ(policy.find("blob:"), std::string::npos);
}

TEST(PageFiles, TheProgramsOwnSetsAreServedOpened) {
    StaticWebViewHandler handler;
    for (const char* name : {"web/index.html", "help/preview.html"}) {
        // NORVANE_SOURCE_DIR must be set to the source root before this test runs. Binary mode
        // keeps line endings as stored, since the body is compared byte for byte.
        std::ifstream in(std::filesystem::path(std::getenv("NORVANE_SOURCE_DIR")) / "resources" / name,
                         std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(in)), {});
        auto reply = run(handler, webRequest(webAddress(kPageHost, std::string("/") + name)));
        EXPECT_EQ(reply->status(), 200) << name;
        EXPECT_EQ(reply->contentType(), "text/html") << name;
        EXPECT_EQ(reply->body(), source) << name;
    }
    // A name outside the program's own set gets the same 404 as in the fixture.
    EXPECT_EQ(run(handler, webRequest(webAddress(kPageHost, "/web/64-mac-task.png")))->status(), 404);
}
