// The program's own URI scheme on the web view: requests to its three fixed
// hosts reach handlers of our own, which reply with status, headers and a body
// from any thread. Only web_scheme_webkit.cpp, part of the web engine's
// module, talks to WebKit.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/stream.h>

class wxWebView;

inline constexpr char kWebScheme[] = "norvane";
// Page files, page commands and clip data.
inline constexpr char kPageHost[] = "page";
inline constexpr char kApiHost[] = "api";
inline constexpr char kDataHost[] = "data";

// "norvane://" + host, as the page's Origin header names it.
std::string webOrigin(const std::string& host);
// "norvane://" + host + path.
std::string webAddress(const std::string& host, const std::string& path);

struct WebRequest {
    struct LessNoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::string uri;
    std::string method;
    // Header names compare without regard to letter case.
    std::map<std::string, std::string, LessNoCase> headers;
    std::string body;

    bool hasHeader(const std::string& name) const;
    // "" when absent.
    std::string header(const std::string& name) const;
};

// One reply: status, content type and headers, then exactly one finish, which
// may come from any thread. Later finishes are ignored.
class WebReply {
public:
    enum class Finish { None, Text, Data, Error };

    virtual ~WebReply() = default;

    // 0 leaves the engine's default (200, or 500 for an error finish).
    void setStatus(int status) { status_ = status; }
    void setContentType(const std::string& type) { contentType_ = type; }
    // Replaces a header of the same name, else appends it.
    void setHeader(const std::string& name, const std::string& value);

    void finishText(const std::string& body);
    // The reader is pulled later, possibly on another thread, one read at a time.
    void finishData(std::unique_ptr<wxInputStream> body);
    // No body.
    void finishError();

    int status() const { return status_; }
    const std::string& contentType() const { return contentType_; }
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
    // "" when absent.
    std::string header(const std::string& name) const;
    Finish finish() const { return finish_; }

protected:
    // Runs once, on the finishing thread, with the finished reply.
    virtual void finished(std::string text, std::unique_ptr<wxInputStream> data) = 0;

private:
    bool claim(Finish how);

    int status_ = 0;
    std::string contentType_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::atomic<bool> claimed_{false};
    Finish finish_ = Finish::None;
};

class WebHandler {
public:
    virtual ~WebHandler() = default;
    // Called on the GUI thread for each request to the handler's host.
    virtual void StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) = 0;
};

// In the web engine's module: registers the scheme (secure, CORS-enabled) on the web context of a WebKit
// view and routes each host to its handler for that view alone; a later call
// replaces the routes and the view. The context is shared by every view, so a
// request of any other view, or of the view after it is gone, is refused with
// 403 before a handler sees it. False when the view has no WebKit backend. GUI
// thread; the context keeps the registration for the life of the process. A
// request to another host gets 404.
bool registerWebScheme(wxWebView* view, std::map<std::string, std::shared_ptr<WebHandler>> hosts);
