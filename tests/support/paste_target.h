// A window of the test process standing for the one a user works in when they
// call the real program: a one-line text field or a text view, active, which a
// paste fills. GTK must be started in the process (gtk_init_check) first.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "support/program_lock.h"
#include "support/subprocess.h"

namespace norvane::test {

// Lets this process's windows handle what the X server sent them.
inline void pumpEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Polls `done`, keeping this process's windows alive in between.
template <typename Done>
bool pumpUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return waitFor(
        [&] {
            pumpEvents();
            return done();
        },
        limit);
}

// The whole text of a GtkTextView.
inline std::string textIn(GtkWidget* view) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text != nullptr ? text : "";
    g_free(text);
    return out;
}

class PasteTarget {
public:
    enum class Field { line, textView };

    // Shows the window near the top left of the screen with an empty field,
    // and makes it the active window (within 30 s: `active` says whether it did).
    explicit PasteTarget(Field kind = Field::line) : kind_(kind) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Paste target");
        if (kind == Field::line) {
            gtk_window_set_default_size(GTK_WINDOW(window_), 360, 80);
            field_ = gtk_entry_new();
        } else {
            gtk_window_set_default_size(GTK_WINDOW(window_), 420, 120);
            field_ = gtk_text_view_new();
        }
        gtk_window_move(GTK_WINDOW(window_), 40, 40);
        gtk_container_add(GTK_CONTAINER(window_), field_);
        g_signal_connect(field_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) {
                             if (event->state & GDK_CONTROL_MASK)
                                 static_cast<std::vector<guint>*>(self)->push_back(event->keyval);
                             return FALSE;
                         }),
                         &withCtrl_);
        gtk_widget_show_all(window_);
        if (!pumpUntil([&] { return gtk_widget_get_mapped(window_); })) return;
        const std::string id = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window_)));
        active_ = pumpUntil([&] {
            if (runCommand({"xdotool", "getactivewindow"}).out == id + "\n") return true;
            gtk_window_present(GTK_WINDOW(window_));
            return false;
        });
        gtk_widget_grab_focus(field_);
        pumpEvents();
    }
    ~PasteTarget() {
        gtk_widget_destroy(window_);
        pumpEvents();
    }
    PasteTarget(const PasteTarget&) = delete;
    PasteTarget& operator=(const PasteTarget&) = delete;

    bool active() const { return active_; }
    // The field's text.
    std::string typed() const { return kind_ == Field::line ? gtk_entry_get_text(GTK_ENTRY(field_)) : textIn(field_); }
    // The key symbols the field read with Ctrl held.
    const std::vector<guint>& withCtrl() const { return withCtrl_; }
    // The window's X id.
    unsigned long window() const { return gdk_x11_window_get_xid(gtk_widget_get_window(window_)); }

private:
    Field kind_;
    GtkWidget* window_ = nullptr;
    GtkWidget* field_ = nullptr;
    bool active_ = false;
    std::vector<guint> withCtrl_;
};

}  // namespace norvane::test
