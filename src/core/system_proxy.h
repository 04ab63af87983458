// The proxy that the system prescribes for requests to the cloud service,
// worked out once per process. Start-up asks for it once; the cloud client
// takes its proxy from the user's own proxy settings instead.
#pragma once

#include <string>

// The cached proxy address (scheme://host:port), "" for a direct connection.
// The first call detects it and blocks until that is done. Never throws.
std::string systemProxy();

// The first entry of the proxy list that applies to requests to `url`
// (up to its first ";"), "" when none does.
std::string detectSystemProxy(const std::string& url);

// One proxy list entry as an address: "scheme=host:port" becomes
// "scheme://host:port" (the scheme "socks" becomes "socks5"), an entry that
// holds "://" stays as it is, and a bare "host:port" gets "http://".
std::string proxyAddressFromEntry(const std::string& entry);
