// Any bytes as an address the search page's view is asked to load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "search/page_requests.h"

namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const NavigationDecision decision = decideNavigation(url);
    // Only our own scheme loads; only web addresses reach the browser.
    if (decision == NavigationDecision::Allow && url != "about:blank" && !startsWithNoCase(url, "norvane://"))
        std::abort();
    if (decision == NavigationDecision::OpenInBrowser && !startsWithNoCase(url, "http://") &&
        !startsWithNoCase(url, "https://"))
        std::abort();
    // The page the bridge listens to is one the view may load.
    if (isSearchPageAddress(url) && (decision != NavigationDecision::Allow || !startsWithNoCase(url, "norvane://")))
        std::abort();
    return 0;
}
