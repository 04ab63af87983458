#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>
#include <wx/log.h>
#include <cstdio>

#include "app/toolkit_handoff.h"
#include "platform/toolkit_gl.h"
#include "support/test_main.h"
#include "support/x_display.h"

namespace {
class TestApp : public wxApp {
public:
    bool OnInit() override {
        handGuiWorkToToolkit();
        return true;
    }
};

int runOnDisplay(int argc, char** argv, const std::function<int()>& runAll) {
    norvane::test::XDisplay x;
    // The toolkit starts as in the program.
    skipToolkitGlProbe();
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot initialise the toolkit on %s\n", x.name().c_str());
        return 1;
    }
    // A toolkit warning goes to stderr: a message box would wait for a click
    // that never comes.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    // A failed toolkit check fails the test it happens in, instead of the
    // toolkit's dialog waiting for a click or the program's quiet line.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& function, const wxString& condition,
                          const wxString& message) {
        ADD_FAILURE() << "toolkit check failed at " << file << ":" << line << " in " << function << ": " << condition
                      << " " << message;
    });
    int rc = runAll();
    stopHandingGuiWorkToToolkit();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
}  // namespace

int main(int argc, char** argv) { return norvane::test::runTests(argc, argv, runOnDisplay); }
