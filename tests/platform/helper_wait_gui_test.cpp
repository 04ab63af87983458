// A helper program waited for on the GUI thread while a modal dialog, the file
// chooser, the folder chooser, a question, a popup menu or a GTK dialog that
// the toolkit knows nothing of (run with gtk_dialog_run), opened during the
// wait, is open. When the deadline passes while it is open, the helper is
// given up as the deadline passes and the wait returns as soon as what was
// open has closed; when the program's end is asked for while it is open,
// before or after the deadline, it is closed as cancelled, the wait returns
// and the program's quit runs once. No check of the toolkit fails on the way.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>

#include "platform/helper_run.h"
#include "platform/program_end.h"
#include "support/steps.h"
#include "support/watchdog.h"

namespace norvane::test {
namespace {

using namespace std::chrono_literals;

enum class Shown { dialog, fileChooser, folderChooser, question, popupMenu, gtkDialog };
enum class Then {
    closedAfterTheDeadline,  // the user cancels it once the helper has been given up
    endAfterTheDeadline,     // the program's end, once the helper has been given up
    endBeforeTheDeadline,    // the program's end while the helper still runs
};

struct Row {
    const char* name;
    Shown shown;
    Then then;
};
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// The state letter of a process in /proc: 'Z' once it has ended and is not
// reaped yet, '\0' once it is gone.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return '\0';
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '\0' : line[close + 2];
}
bool running(pid_t pid) {
    const char state = processState(pid);
    return state != '\0' && state != 'Z';
}

wxDialog* openDialog = nullptr;
wxMenu* openMenu = nullptr;
GtkWidget* openGtkDialog = nullptr;

bool dialogShown() {
    if (openMenu != nullptr) return openMenu->m_menu != nullptr && gtk_widget_get_mapped(openMenu->m_menu);
    if (openGtkDialog != nullptr) return gtk_widget_get_mapped(openGtkDialog);
    return openDialog != nullptr && openDialog->GetHandle() != nullptr &&
           gtk_widget_get_mapped(openDialog->GetHandle());
}

// What a user's "Cancel" or Escape does: the choosers, the question and the
// GTK dialog are GTK dialogs, answered with their cancel; the toolkit's own
// dialog ends its modal loop; the menu is cancelled.
void cancelDialog() {
    if (openMenu != nullptr) {
        gtk_menu_shell_cancel(GTK_MENU_SHELL(openMenu->m_menu));
        return;
    }
    GtkWidget* widget = openGtkDialog != nullptr ? openGtkDialog : openDialog->GetHandle();
    if (GTK_IS_DIALOG(widget))
        gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    else
        openDialog->EndModal(wxID_CANCEL);
}

// Shows the row's dialog modally; "cancelled" when it came back so.
std::string showModally(Shown shown, wxWindow* parent) {
    int answer = 0;
    switch (shown) {
        case Shown::dialog: {
            wxDialog dialog(parent, wxID_ANY, "A dialog", wxDefaultPosition, wxSize(300, 200));
            openDialog = &dialog;
            answer = dialog.ShowModal();
            break;
        }
        case Shown::fileChooser: {
            wxFileDialog dialog(parent, "Choose a file", "", "", "Files (*.txt)|*.txt", wxFD_OPEN);
            openDialog = &dialog;
            answer = dialog.ShowModal();
            break;
        }
        case Shown::folderChooser: {
            wxDirDialog dialog(parent, "Choose a folder");
            openDialog = &dialog;
            answer = dialog.ShowModal();
            break;
        }
        case Shown::question: {
            wxMessageDialog dialog(parent, "Go on?", "A question", wxYES_NO | wxICON_QUESTION);
            openDialog = &dialog;
            answer = dialog.ShowModal();
            // Its cancel, or its close box, answers "no".
            if (answer == wxID_NO) answer = wxID_CANCEL;
            break;
        }
        case Shown::popupMenu: {
            wxMenu menu;
            menu.Append(wxID_ANY, "First");
            menu.Append(wxID_ANY, "Second");
            openMenu = &menu;
            parent->PopupMenu(&menu, wxPoint(10, 10));
            answer = wxID_CANCEL;
            break;
        }
        case Shown::gtkDialog: {
            GtkWidget* dialog =
                gtk_dialog_new_with_buttons("A GTK dialog", GTK_WINDOW(parent->GetHandle()), GTK_DIALOG_MODAL,
                                            "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
            openGtkDialog = dialog;
            const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            // Its cancel, or its close box, cancels it.
            answer = response == GTK_RESPONSE_CANCEL || response == GTK_RESPONSE_DELETE_EVENT ? wxID_CANCEL : response;
            break;
        }
    }
    openDialog = nullptr;
    openMenu = nullptr;
    openGtkDialog = nullptr;
    return answer == wxID_CANCEL ? "cancelled" : "answered " + std::to_string(answer);
}

std::atomic<int> toolkitChecksFailed{0};

class HelperWait : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        followModalDialogs();
        previousHandler = wxSetAssertHandler(
            [](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
                ++toolkitChecksFailed;
                ADD_FAILURE() << "toolkit check failed: " << cond << " " << msg << " at " << file << ":" << line;
            });
        frame = new wxFrame(nullptr, wxID_ANY, "Helper wait", wxPoint(50, 50), wxSize(400, 300));
        frame->Show();
    }
    void TearDown() override {
        frame->Destroy();
        wxSetAssertHandler(previousHandler);
    }

    wxAssertHandler_t previousHandler = nullptr;
    wxFrame* frame = nullptr;
};

TEST_P(HelperWait, ReturnsOnceTheDialogOpenedInsideItHasReturned) {
    const Watchdog watchdog(std::chrono::minutes(4));
    const Row& row = GetParam();
    const bool deadlineFirst = row.then != Then::endBeforeTheDeadline;
    // Long enough for any dialog to open before it passes, on a loaded machine too.
    const std::chrono::milliseconds limit = deadlineFirst ? std::chrono::milliseconds(15s) : 10min;
    pid_t helper = -1;
    std::optional<HelperRun> run;
    std::string answer;
    int quits = 0;
    const auto quit = [&] {
        ++quits;
        wxTheApp->Exit();
    };
    bool shownWhileTheHelperRan = false;

    wxTheApp->CallAfter([&] {
        run = runHelper("/bin/sleep", {"600"}, limit, [&](pid_t pid) {
            helper = pid;
            wxTheApp->CallAfter([&] { answer = showModally(row.shown, frame); });
        });
    });
    Steps steps;
    steps.then(dialogShown, [&] {
        shownWhileTheHelperRan = running(helper);
        if (row.then == Then::endBeforeTheDeadline) endProgram(quit);
    });
    if (deadlineFirst) {
        // Killed at the deadline, not reaped until the wait has returned.
        steps.then([&] { return !running(helper); },
                   [&] {
                       EXPECT_TRUE(dialogShown());
                       if (row.then == Then::closedAfterTheDeadline)
                           cancelDialog();
                       else
                           endProgram(quit);
                   });
    }
    // The main loop ends as in the program, once nothing is open. A row that
    // asked for the end has ended it already, maybe before this step.
    steps.then([&] { return run.has_value(); }, [&] { endProgram(quit); });
    // Generous: the deadline, the dialog's opening and closing on a loaded machine.
    steps.start([&] { endProgram(quit); }, 2min);
    wxTheApp->MainLoop();

    EXPECT_TRUE(shownWhileTheHelperRan) << "the dialog did not open inside the wait";
    ASSERT_TRUE(run.has_value()) << "the wait did not return";
    EXPECT_EQ(run->outcome, HelperRun::Outcome::given_up);
    EXPECT_EQ(answer, "cancelled");
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(processState(helper), '\0') << "the helper was not reaped";
    EXPECT_EQ(toolkitChecksFailed.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Open, HelperWait,
    ::testing::Values(
        Row{"dialog_closed_after_the_deadline", Shown::dialog, Then::closedAfterTheDeadline},
        Row{"file_chooser_closed_after_the_deadline", Shown::fileChooser, Then::closedAfterTheDeadline},
        Row{"folder_chooser_closed_after_the_deadline", Shown::folderChooser, Then::closedAfterTheDeadline},
        Row{"question_closed_after_the_deadline", Shown::question, Then::closedAfterTheDeadline},
        Row{"popup_menu_closed_after_the_deadline", Shown::popupMenu, Then::closedAfterTheDeadline},
        Row{"dialog_then_the_end_after_the_deadline", Shown::dialog, Then::endAfterTheDeadline},
        Row{"file_chooser_then_the_end_after_the_deadline", Shown::fileChooser, Then::endAfterTheDeadline},
        Row{"folder_chooser_then_the_end_after_the_deadline", Shown::folderChooser, Then::endAfterTheDeadline},
        Row{"question_then_the_end_after_the_deadline", Shown::question, Then::endAfterTheDeadline},
        Row{"popup_menu_then_the_end_after_the_deadline", Shown::popupMenu, Then::endAfterTheDeadline},
        Row{"dialog_then_the_end_before_the_deadline", Shown::dialog, Then::endBeforeTheDeadline},
        Row{"file_chooser_then_the_end_before_the_deadline", Shown::fileChooser, Then::endBeforeTheDeadline},
        Row{"folder_chooser_then_the_end_before_the_deadline", Shown::folderChooser, Then::endBeforeTheDeadline},
        Row{"question_then_the_end_before_the_deadline", Shown::question, Then::endBeforeTheDeadline},
        Row{"popup_menu_then_the_end_before_the_deadline", Shown::popupMenu, Then::endBeforeTheDeadline},
        Row{"gtk_dialog_closed_after_the_deadline", Shown::gtkDialog, Then::closedAfterTheDeadline},
        Row{"gtk_dialog_then_the_end_after_the_deadline", Shown::gtkDialog, Then::endAfterTheDeadline},
        Row{"gtk_dialog_then_the_end_before_the_deadline", Shown::gtkDialog, Then::endBeforeTheDeadline}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvane::test
