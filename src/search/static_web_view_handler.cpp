/*
 * Answers requests for page files: the address gives a file name and a content type, the lookup
 * gives the sealed bytes, and these go decrypted into the reply. The headers and status 200 are
 * set first, so a refusal has only to replace the status and keeps the policy headers.
 */
#include "search/static_web_view_handler.h"

#include "base/local_container.h"
#include "core/embedded_resources.h"
#include "search/page_requests.h"
#include "search/web_view_handlers.h"

// The program's own calls into the page go through the toolkit's script runner,
// which evaluates them with eval(); the page's policy must allow that.
const char kPageContentSecurityPolicy[] =
    "default-src 'none'; script-src norvane: 'unsafe-eval'; style-src norvane: 'unsafe-inline'; img-src norvane: "
    "data:; "
    "media-src norvane:; font-src norvane:; connect-src norvane:; frame-src norvane:; base-uri 'none'; "
    "form-action 'none'";

std::optional<std::string> embeddedPageFile(const std::string& name) {
    const auto resource = findEmbeddedResource(name);
    // A resource not marked sealed counts as missing, because StartRequest decrypts whatever the
    // lookup returns.
    if (!resource || !resource->sealed) return std::nullopt;
    return std::string(resource->bytes);
}

StaticWebViewHandler::StaticWebViewHandler(PageFileLookup lookup) : lookup_(std::move(lookup)) {}

void StaticWebViewHandler::StartRequest(const WebRequest& request, std::shared_ptr<WebReply> reply) {
    setCommonHeaders(*reply);
    reply->setHeader("Content-Security-Policy", kPageContentSecurityPolicy);
    reply->setStatus(200);
    const PageFileRequest wanted = readPageFileRequest(request.uri);
    // A refusal other than 0 is itself the HTTP status to send.
    if (wanted.refusal != 0) return refuse(*reply, wanted.refusal);
    const std::optional<std::string> sealed = lookup_(wanted.name);
    if (!sealed) return refuse(*reply, 404);

    if (!wanted.contentType.empty()) reply->setContentType(wanted.contentType);
    reply->finishText(*localDecrypt(*sealed));
}
