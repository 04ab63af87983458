// What the three request handlers of the search page share: the headers on
// every reply and the origin rules of the page's hosts.
#pragma once

#include <string>

#include "platform/web_scheme.h"

// The headers set first on every reply of the three hosts: the page host as
// the one allowed origin, the argument headers the page may send, no caching,
// no type sniffing.
void setCommonHeaders(WebReply& reply);

// True when the request's Origin is the page host.
bool fromPageOrigin(const WebRequest& request);
// True when the request carries no Origin (an image load) or the page host's.
bool fromPageOrNoOrigin(const WebRequest& request);

// Status and finish of a refused request; its headers are set already.
void refuse(WebReply& reply, int status);
