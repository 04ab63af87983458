#include "platform/key_hold.h"

#include <gtk/gtk.h>
#include <wx/toplevel.h>

KeyHold::KeyHold(wxTopLevelWindow* window, std::function<void()> escape) : escape_(std::move(escape)) {
    widget_ = window->GetHandle();
    // A top-level window hears every key typed into it first, and hands it on
    // to its focused widget; its "event" signal comes before its key signals,
    // whose handlers (the toolkit's among them) do that.
    handler_ = g_signal_connect(widget_, "event", G_CALLBACK(&KeyHold::heard), this);
}

KeyHold::~KeyHold() {
    drop();
    g_signal_handler_disconnect(widget_, handler_);
}

void KeyHold::hold() { holding_ = true; }

void KeyHold::release() {
    holding_ = false;
    std::vector<GdkEvent*> keys;
    keys.swap(kept_);
    // Handed on at once, so the keys the server sends meanwhile come after.
    for (GdkEvent* key : keys) {
        gtk_main_do_event(key);
        gdk_event_free(key);
    }
}

void KeyHold::drop() {
    holding_ = false;
    for (GdkEvent* key : kept_) gdk_event_free(key);
    kept_.clear();
}

int KeyHold::heard(void*, GdkEvent* event, void* self) {
    auto* keys = static_cast<KeyHold*>(self);
    if (!keys->holding_ || (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE)) return FALSE;
    if (event->type == GDK_KEY_PRESS && event->key.keyval == GDK_KEY_Escape) {
        keys->drop();
        if (keys->escape_) keys->escape_();
        return TRUE;
    }
    if (keys->kept_.size() < kMostKept) keys->kept_.push_back(gdk_event_copy(event));
    return TRUE;
}
