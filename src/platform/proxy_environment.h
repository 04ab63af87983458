// The proxy that the environment prescribes, in place of the desktop's proxy
// settings: https_proxy, else all_proxy, unless no_proxy names the host.
#pragma once

#include <string>

// The proxy entry for requests to `url`, as the environment holds it:
// https_proxy (or HTTPS_PROXY), else all_proxy (or ALL_PROXY); "" when none
// is set or no_proxy (or NO_PROXY) covers the URL's host.
std::string environmentProxyFor(const std::string& url);

// Whether a no_proxy list (names separated by commas or blanks; "*" for every
// host; a name covers itself and its sub-domains, a leading "." or "*." is
// ignored) covers `host`. Case does not matter.
bool noProxyCovers(const std::string& list, const std::string& host);

// The host of an absolute URL, lower-case, without user, port or IPv6
// brackets; "" when the URL has none.
std::string urlHost(const std::string& url);
