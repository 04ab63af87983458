#include "search/static_web_view_handler.h"

#include <wx/uri.h>

#include "base/local_container.h"
#include "base/utils.h"
#include "core/embedded_resources.h"
#include "search/web_view_handlers.h"

// The program's own calls into the page go through the toolkit's script runner,
// which evaluates them with eval(); the page's policy must allow that.
const char kPageContentSecurityPolicy[] =
    "default-src 'none'; script-src norvane: 'unsafe-eval'; style-src norvane: 'unsafe-inline'; img-src norvane: data:; "
    "media-src norvane:; font-src norvane:; connect-src norvane:; frame-src norvane:; base-uri 'none'; "
    "form-action 'none'";

namespace {

// "", "/" and "//" between names read as one "/"; leading and trailing ones go.
std::string normalisedName(const std::string& path) {
    std::string name;
    for (const std::string& piece : splitString(path, "/")) {
        if (!name.empty()) name += '/';
        name += piece;
    }
    return name;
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

std::optional<std::string> embeddedPageFile(const std::string& name) {
    const auto resource = findEmbeddedResource(name);
    if (!resource || !resource->sealed) return std::nullopt;
    return std::string(resource->bytes);
}

StaticWebViewHandler::StaticWebViewHandler(PageFileLookup lookup) : lookup_(std::move(lookup)) {}

void StaticWebViewHandler::StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) {
    setCommonHeaders(*reply);
    reply->setHeader("Content-Security-Policy", kPageContentSecurityPolicy);
    std::string path = wxURI(wxString::FromUTF8(request.uri)).GetPath().utf8_string();
    reply->setStatus(200);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    const std::string first = path.substr(0, path.find('/'));
    if (first.empty()) return refuse(*reply, 500);
    if (first != "help" && first != "web") return refuse(*reply, 501);

    const std::string name = normalisedName(path);
    const std::optional<std::string> sealed =
        name.size() > first.size() ? lookup_(name) : std::nullopt;  // the bare folder is no file
    if (!sealed) return refuse(*reply, 404);

    if (const std::string type = contentTypeOf(path); !type.empty()) reply->setContentType(type);
    reply->finishText(*localDecrypt(*sealed));
}
