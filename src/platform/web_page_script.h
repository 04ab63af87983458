// Scripts sent to a page whose results nobody waits for.
#pragma once

#include <string>

class wxWebView;

// GUI thread. Starts running `script` in the view's page and asks for nothing
// back, so the view may be destroyed while the page still runs it. The
// toolkit's own asynchronous call hands its result to the view object and
// reaches it even after the view is gone. False without a WebKit backend.
bool runScriptWithoutResult(wxWebView* view, const std::string& script);
