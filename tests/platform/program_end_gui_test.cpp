// The end of the program asked for while the toolkit's main loop runs a
// popup menu, a dialog, a question, the file chooser or a GTK dialog that the
// toolkit knows nothing of (each with a loop of its own), alone or one over
// another: each is closed as cancelled, the innermost first (the GTK dialog
// given its close box's answer), then the main loop ends through the quit
// given, once, even when the end is asked for twice. A helper program the GUI
// thread waits for is given up. Afterwards a dialog or a question is not shown
// at all and answers cancel or "no".
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/menu.h>

#include "platform/helper_run.h"
#include "platform/program_end.h"
#include "support/steps.h"
#include "support/watchdog.h"
#include "ui/desktop_hooks.h"

namespace norvane::test {
namespace {

// Whether a window of ours of this GTK type is on the screen.
bool mapped(GType type) {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* each = windows; each != nullptr && !found; each = each->next) {
        auto* window = static_cast<GtkWidget*>(each->data);
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        found = gtk_widget_get_mapped(window) && (G_TYPE_CHECK_INSTANCE_TYPE(window, type) ||
                                                  (child != nullptr && G_TYPE_CHECK_INSTANCE_TYPE(child, type)));
    }
    g_list_free(windows);
    return found;
}
bool menuShown() { return mapped(GTK_TYPE_MENU); }
bool questionShown() { return mapped(GTK_TYPE_MESSAGE_DIALOG); }
bool chooserShown() { return mapped(GTK_TYPE_FILE_CHOOSER_DIALOG); }
// A plain GtkDialog, not one of its kinds the toolkit shows.
bool gtkDialogShown() {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* each = windows; each != nullptr && !found; each = each->next)
        found = G_OBJECT_TYPE(each->data) == GTK_TYPE_DIALOG && gtk_widget_get_mapped(GTK_WIDGET(each->data));
    g_list_free(windows);
    return found;
}

struct Row {
    const char* name;
    // Runs in the main loop, opens what the row is about and notes in
    // `result` how each of its windows came back, innermost first.
    std::function<void(wxFrame* frame, std::string& result)> open;
    // Holds once everything `open` opens is on the screen.
    std::function<bool()> isOpen;
    const char* expected;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

wxDialog* openDialog = nullptr;

// A dialog of the toolkit's own, with a loop of the toolkit's; `inside` runs
// once its loop runs.
void dialog(wxFrame* frame, std::string& result, std::function<void()> inside = {}) {
    wxDialog shown(frame, wxID_ANY, "A dialog", wxDefaultPosition, wxSize(300, 200));
    openDialog = &shown;
    if (inside) shown.CallAfter(inside);
    const int answer = shown.ShowModal();
    openDialog = nullptr;
    result += answer == wxID_CANCEL ? "dialog cancelled;" : "dialog " + std::to_string(answer) + ";";
}
bool dialogShown() { return openDialog != nullptr && openDialog->IsModal() && openDialog->IsShownOnScreen(); }

void question(wxWindow* parent, std::string& result) {
    const int answer = showMessage("Go on?", "A question", wxYES_NO | wxICON_QUESTION, parent);
    result += answer == wxNO ? "question no;" : "question " + std::to_string(answer) + ";";
}

void popupMenu(wxWindow* window, std::string& result) {
    wxMenu menu;
    menu.Append(wxID_ANY, "First");
    menu.Append(wxID_ANY, "Second");
    window->PopupMenu(&menu, wxPoint(10, 10));
    result += "menu closed;";
}

void chooser(wxFrame* frame, std::string& result) {
    const wxString chosen = chooseFile(frame, "Choose", wxString(), "Files (*.txt)|*.txt");
    result += chosen.empty() ? "chooser cancelled;" : "chooser " + chosen.utf8_string() + ";";
}

// A modal GTK dialog run as a library runs its own (the desktop's print dialog
// of the web engine), in a loop of GTK's that the toolkit does not know of.
void gtkDialog(wxWindow* parent, std::string& result) {
    GtkWidget* dialog = gtk_dialog_new_with_buttons("A GTK dialog", GTK_WINDOW(parent->GetHandle()), GTK_DIALOG_MODAL,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    result += answer == GTK_RESPONSE_DELETE_EVENT ? "gtk dialog closed;" : "gtk dialog " + std::to_string(answer) + ";";
}

// A helper program the GUI thread waits for while serving events, one that
// would run for ten minutes.
bool helperRuns = false;
void helper(std::string& result) {
    const HelperRun run = runHelper("/bin/sleep", {"600"}, std::chrono::minutes(10), [](pid_t) { helperRuns = true; });
    helperRuns = false;
    result += run.outcome == HelperRun::Outcome::given_up ? "helper given up;" : "helper ended;";
}

class ProgramEnd : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        followModalDialogs();
        frame = new wxFrame(nullptr, wxID_ANY, "Program end", wxPoint(50, 50), wxSize(400, 300));
        frame->Show();
    }
    void TearDown() override { frame->Destroy(); }

    wxFrame* frame = nullptr;
};

TEST_P(ProgramEnd, ClosesWhatIsOpenInnermostFirstThenEndsTheMainLoopOnce) {
    const Watchdog watchdog(std::chrono::minutes(2));
    const Row& row = GetParam();
    std::string result;
    int quits = 0;
    const auto quit = [&] {
        ++quits;
        wxTheApp->Exit();
    };
    Steps steps;
    steps.then(row.isOpen, [&] {
        EXPECT_FALSE(programEnding());
        endProgram(quit);
        endProgram(quit);
        EXPECT_TRUE(programEnding());
    });
    wxTheApp->CallAfter([&] { row.open(frame, result); });
    // A row that never opened is ended all the same, and fails.
    steps.start([&] { endProgram(quit); });
    wxTheApp->MainLoop();
    EXPECT_TRUE(steps.done()) << row.name << " was not shown";
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(menuShown() || questionShown() || chooserShown() || gtkDialogShown());

    // Once the end has begun nothing more is shown: a dialog answers cancel
    // and a question "no" at once.
    wxDialog later(frame, wxID_ANY, "Later");
    bool laterShown = false;
    later.Bind(wxEVT_SHOW, [&](wxShowEvent& event) {
        laterShown = laterShown || event.IsShown();
        event.Skip();
    });
    EXPECT_EQ(later.ShowModal(), wxID_CANCEL);
    EXPECT_FALSE(laterShown);
    EXPECT_EQ(showMessage("Still there?", "Later", wxYES_NO, frame), wxNO);
    EXPECT_EQ(quits, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Open, ProgramEnd,
    ::testing::Values(Row{"a_popup_menu", [](wxFrame* frame, std::string& result) { popupMenu(frame, result); },
                          menuShown, "menu closed;"},
                      Row{"a_dialog", [](wxFrame* frame, std::string& result) { dialog(frame, result); }, dialogShown,
                          "dialog cancelled;"},
                      Row{"a_question", [](wxFrame* frame, std::string& result) { question(frame, result); },
                          questionShown, "question no;"},
                      Row{"the_file_chooser", [](wxFrame* frame, std::string& result) { chooser(frame, result); },
                          chooserShown, "chooser cancelled;"},
                      Row{"a_question_over_a_dialog",
                          [](wxFrame* frame, std::string& result) {
                              dialog(frame, result, [&result] { question(openDialog, result); });
                          },
                          [] { return dialogShown() && questionShown(); }, "question no;dialog cancelled;"},
                      Row{"a_menu_over_a_dialog",
                          [](wxFrame* frame, std::string& result) {
                              dialog(frame, result, [&result] { popupMenu(openDialog, result); });
                          },
                          [] { return dialogShown() && menuShown(); }, "menu closed;dialog cancelled;"},
                      Row{"a_gtk_dialog", [](wxFrame* frame, std::string& result) { gtkDialog(frame, result); },
                          gtkDialogShown, "gtk dialog closed;"},
                      Row{"a_gtk_dialog_over_a_dialog",
                          [](wxFrame* frame, std::string& result) {
                              dialog(frame, result, [&result] { gtkDialog(openDialog, result); });
                          },
                          [] { return dialogShown() && gtkDialogShown(); }, "gtk dialog closed;dialog cancelled;"},
                      Row{"a_question_over_a_gtk_dialog",
                          [](wxFrame* frame, std::string& result) {
                              frame->CallAfter([frame, &result] { question(frame, result); });
                              gtkDialog(frame, result);
                          },
                          [] { return gtkDialogShown() && questionShown(); }, "question no;gtk dialog closed;"},
                      Row{"a_helper_being_waited_for", [](wxFrame*, std::string& result) { helper(result); },
                          [] { return helperRuns; }, "helper given up;"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::test
