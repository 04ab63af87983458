/*
 * Sets the shared reply headers, compares a request's origin with the page host and ends refused
 * requests.
 */
#include "search/web_view_handlers.h"

void setCommonHeaders(WebReply& reply) {
    reply.setHeader("Access-Control-Allow-Origin", webOrigin(kPageHost));
    reply.setHeader("Access-Control-Allow-Headers", "command, line, keyword, isFav, favourite, file_hash");
    reply.setHeader("Vary", "Origin");
    reply.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
    reply.setHeader("Pragma", "no-cache");
    reply.setHeader("Expires", "0");
    reply.setHeader("X-Content-Type-Options", "nosniff");
}

bool fromPageOrigin(const WebRequest& request) {
    // The whole Origin text must match, scheme included; a missing header gives false.
    return request.hasHeader("Origin") && request.header("Origin") == webOrigin(kPageHost);
}

// Only a missing Origin is let through in addition; a foreign one still fails.
bool fromPageOrNoOrigin(const WebRequest& request) { return !request.hasHeader("Origin") || fromPageOrigin(request); }

void refuse(WebReply& reply, int status) {
    reply.setStatus(status);
    reply.finishError();
}
