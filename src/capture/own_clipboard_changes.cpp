/*
 * Each change is judged by the writes' window and the owner before it, so isOwn has to see the
 * changes one by one, in order.
 */
#include "capture/own_clipboard_changes.h"

void OwnClipboardChanges::wrote(NativeWindow window) {
    if (window != 0) writer_ = window;
}

bool OwnClipboardChanges::isOwn(NativeWindow owner, const std::function<bool(NativeWindow)>& ofManager) {
    bool own;
    if (writer_ == 0)
        own = false;
    else if (owner == 0)
        own = previous_ == writer_;
    else
        own = owner == writer_ || (afterOwn_ && ofManager && ofManager(owner));
    // A change to no owner that counts as own leaves afterOwn_ as it was: writer, none, manager
    // can all be own.
    if (!own)
        afterOwn_ = false;
    else if (owner == writer_)
        afterOwn_ = true;
    previous_ = owner;
    return own;
}
