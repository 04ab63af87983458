#include "support/test_main.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstring>
#include <memory>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "core/queues.h"
#include "platform/toolkit_gl.h"
#include "platform/toolkit_handoff.h"
#include "support/subprocess.h"
#include "support/temp_home.h"
#include "support/x_display.h"

namespace norvane::test {

namespace {
bool onlyListing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

class TestApp : public wxApp {
public:
    bool OnInit() override {
        handGuiWorkToToolkit();
        return true;
    }
};
}  // namespace

int runTests(int argc, char** argv, bool display) {
    ::testing::InitGoogleTest(&argc, argv);
    if (onlyListing(argc, argv)) return RUN_ALL_TESTS();
    endChildrenAtExit();

    TempHome home;
    // Store work still queued finishes before the process's exit handlers
    // tear down the crypto library it runs on, as at the program's exit.
    const auto drained = [](int rc) {
        drainQueuesAtExit({"clipbaord queue", "clipdb", "search index"}, std::chrono::seconds(2));
        return rc;
    };
    if (!display) return drained(RUN_ALL_TESTS());

    XDisplay x;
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
    int rc = drained(RUN_ALL_TESTS());
    stopHandingGuiWorkToToolkit();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}

}  // namespace norvane::test
