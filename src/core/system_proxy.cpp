/*
 * Picks the first proxy that the environment lists for the API root and rewrites it as an address
 * with a scheme. The result is kept from the first call, so later changes to the environment go
 * unnoticed.
 */
#include "core/system_proxy.h"

#include <exception>
#include <vector>

#include "core/app_info.h"
#include "platform/proxy_environment.h"

std::string detectSystemProxy(const std::string& url) {
    const std::string list = environmentProxyFor(url);
    // Without a ";" find returns npos and substr keeps the whole list.
    return list.substr(0, list.find(';'));
}

std::string proxyAddressFromEntry(const std::string& entry) {
    if (entry.empty()) return {};
    std::vector<std::string> pieces;
    for (size_t pos = 0; pos <= entry.size();) {
        size_t end = entry.find('=', pos);
        if (end == std::string::npos) end = entry.size();
        if (end > pos) pieces.push_back(entry.substr(pos, end - pos));
        pos = end + 1;
    }
    if (pieces.size() >= 2) {
        const std::string& scheme = pieces[0];
        return (scheme == "socks" ? "socks5" : scheme) + "://" + pieces[1];
    }
    if (entry.find("://") != std::string::npos) return entry;
    return "http://" + entry;
}

namespace {

std::string initSystemProxy() {
    try {
        return proxyAddressFromEntry(detectSystemProxy(apiRootUrl()));
    } catch (const std::exception&) {
        // A failed detection counts as no proxy and is cached like any other result.
        return {};
    }
}

}  // namespace

std::string systemProxy() {
    static const std::string cached = initSystemProxy();
    return cached;
}
