// The toolkit's web view behind a web page the engine made; for test programs
// and benchmarks, which link the engine's code.
#pragma once

#include <wx/webview.h>

#include "platform/web_engine.h"
#include "search/search_frame.h"

namespace norvane::test {

inline wxWebView* webViewOf(WebPage* page) {
    return page == nullptr ? nullptr : static_cast<wxWebView*>(page->window());
}

// The search window's web view; null before it is made and in the fallback.
inline wxWebView* webViewOf(SearchFrame* frame) { return webViewOf(frame->page()); }

}  // namespace norvane::test
