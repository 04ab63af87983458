#include "platform/program_end.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/modalhook.h>

#include <gtk/gtk.h>

namespace {

// Often enough that a dialog shown over another is closed a moment after it.
constexpr guint kTickMs = 20;
constexpr const char* kAnswered = "norvane-answered-at-end";

bool ending = false;
bool quitRun = false;
std::function<void()> quitGiven;
std::function<void(std::function<void()>)> endStep;
enum class Step { notRun, running, done } stepState = Step::notRun;

// The modal dialogs open now, the innermost last.
class ModalDialogs : public wxModalDialogHook {
public:
    const std::vector<wxDialog*>& open() const { return open_; }

protected:
    int Enter(wxDialog* dialog) override {
        if (ending) return wxID_CANCEL;
        open_.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        const auto found = std::find(open_.rbegin(), open_.rend(), dialog);
        if (found != open_.rend()) open_.erase(std::next(found).base());
    }

private:
    std::vector<wxDialog*> open_;
};

// Lives as long as the process: the toolkit calls it from every modal dialog.
ModalDialogs* followed = nullptr;

// Cancels every popup menu on the screen, from the menu it was popped up
// from, as Escape would; true when there was one.
bool cancelMenus() {
    GList* windows = gtk_window_list_toplevels();
    // Held: a menu's handlers may drop windows while the list is walked.
    for (GList* each = windows; each != nullptr; each = each->next) g_object_ref(each->data);
    bool any = false;
    for (GList* each = windows; each != nullptr; each = each->next) {
        auto* window = static_cast<GtkWidget*>(each->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (!gtk_widget_get_mapped(window) || child == nullptr || !GTK_IS_MENU(child)) continue;
        any = true;
        GtkWidget* root = child;
        while (GtkWidget* parent = gtk_menu_shell_get_parent_shell(GTK_MENU_SHELL(root))) root = parent;
        gtk_menu_shell_cancel(GTK_MENU_SHELL(root));
    }
    g_list_free_full(windows, g_object_unref);
    return any;
}

// Dismisses the innermost open modal dialog as cancelled; true while one is
// open. Only the innermost: a dialog's loop can end only once the loops shown
// over it have returned.
bool dismissInnermostDialog() {
    if (followed == nullptr || followed->open().empty()) return false;
    wxDialog* dialog = followed->open().back();
    GtkWidget* widget = dialog->GetHandle();
    if (widget != nullptr && GTK_IS_DIALOG(widget)) {
        // The toolkit's message boxes and file choosers are GTK dialogs:
        // answered as their close box would, once (a second answer would
        // end a dialog that is already ending).
        if (g_object_get_data(G_OBJECT(widget), kAnswered) == nullptr) {
            g_object_set_data(G_OBJECT(widget), kAnswered, widget);
            gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
        }
        return true;
    }
    // The toolkit's own dialogs run a loop of the toolkit's, which must be the
    // one running when the dialog ends.
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    if (dialog->IsModal() && active != nullptr && !active->IsMain()) dialog->EndModal(wxID_CANCEL);
    return true;
}

bool followedDialog(GtkWidget* widget) {
    if (followed == nullptr) return false;
    const auto& open = followed->open();
    return std::any_of(open.begin(), open.end(), [widget](wxDialog* dialog) { return dialog->GetHandle() == widget; });
}

// Shown again after it was hidden, a dialog can be answered again.
void forgetAnswer(GtkWidget* widget, gpointer) {
    g_object_set_data(G_OBJECT(widget), kAnswered, nullptr);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&forgetAnswer), nullptr);
}

// Answers every shown modal GTK dialog the toolkit did not open (one a
// library runs with gtk_dialog_run, in a loop of GTK's own that holds the
// main loop's end until it returns) with its delete response, as its close
// box would, once while it stays shown. These need no order: each such loop
// returns as soon as the loops inside it have. True when one was answered.
bool answerOtherDialogs() {
    GList* windows = gtk_window_list_toplevels();
    // Held: a dialog's handlers may drop windows while the list is walked.
    for (GList* each = windows; each != nullptr; each = each->next) g_object_ref(each->data);
    bool any = false;
    for (GList* each = windows; each != nullptr; each = each->next) {
        auto* widget = static_cast<GtkWidget*>(each->data);
        if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_visible(widget) || !gtk_window_get_modal(GTK_WINDOW(widget)) ||
            followedDialog(widget) || g_object_get_data(G_OBJECT(widget), kAnswered) != nullptr)
            continue;
        any = true;
        g_object_set_data(G_OBJECT(widget), kAnswered, widget);
        g_signal_connect(widget, "hide", G_CALLBACK(&forgetAnswer), nullptr);
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_DELETE_EVENT);
    }
    g_list_free_full(windows, g_object_unref);
    return any;
}

bool mainLoopRunsAlone() {
    const wxEventLoopBase* active = wxEventLoopBase::GetActive();
    return active != nullptr && active->IsMain();
}

gboolean closeWhatIsOpen(gpointer) {
    const bool menus = cancelMenus();
    const bool dialogs = dismissInnermostDialog();
    const bool others = answerOtherDialogs();
    if (!menus && !dialogs && !others && !quitRun && mainLoopRunsAlone()) {
        if (stepState == Step::notRun && endStep) {
            stepState = Step::running;
            endStep([] { stepState = Step::done; });
        }
        if (stepState == Step::running) return G_SOURCE_CONTINUE;
        quitRun = true;
        if (quitGiven) quitGiven();
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void followModalDialogs() {
    if (followed != nullptr) return;
    followed = new ModalDialogs();
    followed->Register();
}

bool programEnding() { return ending; }

void setEndStep(std::function<void(std::function<void()> done)> step) { endStep = std::move(step); }

void endProgram(std::function<void()> quit) {
    if (ending) return;
    ending = true;
    quitGiven = std::move(quit);
    closeWhatIsOpen(nullptr);
    g_timeout_add(kTickMs, &closeWhatIsOpen, nullptr);
}

void quitProgram() {
    endProgram([] {
        if (wxTheApp) wxTheApp->Exit();
    });
}
