// A web view that keeps no website data on disk: no cookies, storage,
// databases or cache of its pages outlive it. The toolkit's own web view is
// always made on the engine's shared context, which keeps all of these in
// the user's cache and data folders; this one is a WebKit view the program
// makes on an ephemeral web context of its own. GUI thread only.
#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxWebView;
class wxWindow;

// Makes the view in `parent` and starts loading `url` (none when empty). It
// raises the toolkit's web view events as the toolkit's own view does: a
// navigating event for every navigation of the page and its frames (a veto
// stops it), a new-window event for a link to another window (never made),
// navigated, loaded, error and title events; the right-click menu follows
// EnableContextMenu. It offers no handlers of its own schemes, does not print
// (Print does nothing), and keeps no history to go back to. Null when the
// engine cannot make it.
wxWebView* newEphemeralWebView(wxWindow* parent, int id, const wxString& url, const wxPoint& pos, const wxSize& size,
                               long style);
