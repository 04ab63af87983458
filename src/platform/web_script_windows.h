// Windows a page opens by script (window.open, document.open with three
// arguments), in the main page or in any of its frames. The engine asks the
// view to make each of them, and the toolkit answers with the requesting view
// itself, which the engine does not survive. GUI thread only.
#pragma once

class wxWebView;

// Once, right after the view is made and before anything else connects to
// it: from then on the view makes no window a script asks for. Each request
// reaches the view's new-window event, as a link to a new window does (flagged
// as the user's when the engine says a user gesture started it), and the
// engine gets no view. False when the view has no WebKit backend.
bool answerScriptWindows(wxWebView* view);
