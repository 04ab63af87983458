// What a page must not do by itself in our web views: print, whose default
// runs the desktop's print dialog in a loop of its own that holds the program
// until someone answers it, and save files, which the engine does with any
// response it turns into a download, into the user's folders with no
// question. Nothing of the program uses the engine's printing or downloads:
// the search page saves clips through its bridge. GUI thread only.
#pragma once

class wxWebView;

// Once, right after the view is made. The view answers every print request of
// its page and frames itself and prints nothing; a response to the page or a
// frame that carries "Content-Disposition: attachment", or whose type the view
// cannot show, is not loaded; and every download of the view's web context is
// cancelled as it starts (one handler for each context, whichever views share
// it). False when the view has no WebKit backend.
bool refusePrintingAndDownloads(wxWebView* view);
