// The answer a selection owner sends to a requestor, for the stand-in X
// clients of the tests: `property` holds what was asked for, or None when
// the request is refused.
#pragma once

#include <X11/Xlib.h>

inline void answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, Atom property) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.display = display;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = property;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
}
