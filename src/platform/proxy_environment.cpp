/*
 * Picks the proxy for a request from environment variables, read afresh on each call. The proxy
 * variables are looked at first, and the exclusion list only once one of them has given a value.
 * The URL's host and the list's entries are both reduced to bare lower-case names, so that they
 * compare as plain strings. Nothing is kept between calls.
 */
#include "platform/proxy_environment.h"

#include <cstdlib>
#include <string_view>

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first of the two variables that is set to a non-empty value.
std::string variable(const char* name, const char* upperName) {
    // A variable set to an empty value counts as unset, so the upper-case name is still tried.
    for (const char* n : {name, upperName})
        if (const char* value = std::getenv(n); value && *value) return value;
    return {};
}

// A list entry reduced to the host name it stands for.
std::string entryHost(std::string_view entry) {
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.starts_with("[")) {
        const size_t close = entry.find(']');
        return close == std::string_view::npos ? std::string() : lower(entry.substr(1, close - 1));
    }
    // host:port (one colon only; more mean a bare IPv6 address)
    const size_t colon = entry.find(':');
    // "example.org:8080" loses its port, while "::1" has a second colon and stays whole.
    if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos)
        entry = entry.substr(0, colon);
    return lower(entry);
}

}  // namespace

std::string urlHost(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    std::string_view rest(url);
    rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with("[")) {
        const size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string() : lower(rest.substr(1, close - 1));
    }
    return lower(rest.substr(0, rest.find(':')));
}

bool noProxyCovers(const std::string& list, const std::string& host) {
    const std::string name = lower(host);
    if (name.empty()) return false;
    size_t pos = 0;
    while (pos < list.size()) {
        const size_t end = list.find_first_of(", \t", pos);
        const std::string_view entry =
            std::string_view(list).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? list.size() : end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        const std::string covered = entryHost(entry);
        // An entry such as "." reduces to nothing; as an empty suffix it would match any host
        // ending in a dot.
        if (covered.empty()) continue;
        if (name == covered) return true;
        // The dot keeps the match to whole labels: "example.org" covers "git.example.org" but not
        // "badexample.org".
        if (name.size() > covered.size() && name.ends_with(covered) && name[name.size() - covered.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string environmentProxyFor(const std::string& url) {
    std::string proxy = variable("https_proxy", "HTTPS_PROXY");
    if (proxy.empty()) proxy = variable("all_proxy", "ALL_PROXY");
    if (proxy.empty()) return {};
    if (noProxyCovers(variable("no_proxy", "NO_PROXY"), urlHost(url))) return {};
    return proxy;
}
