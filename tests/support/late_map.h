// A top-level window that hears of its own show late: shown, hidden again
// before the toolkit has handled the X server's news that it was mapped.
#pragma once

#include <chrono>
#include <thread>

#include <gtk/gtk.h>
#include <wx/toplevel.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"

namespace norvane::test {

// Shows the window, waits without handling events until the X server has it
// mapped, hides it, then handles events until the toolkit's "map" event of
// that show has come. False when either wait ran out.
inline bool showAndHideBeforeTheMapEvent(wxTopLevelWindow* window) {
    int maps = 0;
    GtkWidget* widget = window->GetHandle();
    const gulong handler = g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) {
                                                ++*static_cast<int*>(count);
                                                return FALSE;
                                            }),
                                            &maps);
    window->Show(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool mapped = false;
    // Each look is a round trip to the server; no event is handled meanwhile.
    while (!(mapped = isUsableWindow(nativeWindowOf(window))) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    window->Show(false);
    const bool heard = mapped && waitUntil([&] { return maps > 0; });
    g_signal_handler_disconnect(widget, handler);
    return heard;
}

}  // namespace norvane::test
