#include "app/process_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "app/startup_check.h"
#include "base/digests.h"
#include "platform/program_end.h"
#include "platform/single_instance.h"
#include "platform/system_paths.h"
#include "platform/termination.h"
#include "platform/toolkit_assertions.h"
#include "platform/toolkit_backend.h"
#include "platform/toolkit_gl.h"
#include "store/simple_tokenizer.h"

void prepareProcess() {
    const std::filesystem::path folder = exeFolder();
    // A folder that cannot be entered leaves the working directory as it was.
    [[maybe_unused]] const int entered = folder.empty() ? -1 : ::chdir(folder.c_str());
    // Off for the calling thread when it is not the toolkit's main thread,
    // else for the whole program.
    wxLog::EnableLogging(false);
    wxLog::SetLogLevel(0);
    wxUnsetEnv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
    wxUnsetEnv("WEBVIEW2_RELEASE_CHANNEL_PREFERENCE");
    wxUnsetEnv("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
}

namespace {

constexpr int kNoDisplay = 1;

}  // namespace

int runProgram(int argc, char** argv) {
    // A failed check of the toolkit is a line on standard error, not a dialog.
    reportToolkitChecksOnStderr();
    // Before anything else touches OpenSSL, so that its state outlives the
    // queues' threads at exit.
    keepCryptoThroughExit();
    if (acquireInstanceLock() == InstanceLock::heldElsewhere) return 0;
    prepareProcess();
    // Every SQLite connection opened from here on has the tokenizer.
    registerSimpleExtension();
    // The session's end, or Ctrl+C, ends the program like its own quit
    // command, once the menus and dialogs open at that moment are closed.
    followModalDialogs();
    onTerminationRequest(quitProgram);
    holdToolkitToX11();
    skipToolkitGlProbe();
    wxEntry(argc, argv);
    if (!toolkitOpenedDisplay()) {
        // The toolkit's own message is not printed: logging is off.
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr,
                     "no X display could be opened (DISPLAY is %s): the program runs on an X server, in a Wayland "
                     "session through XWayland\n",
                     display && *display ? display : "not set");
        return kNoDisplay;
    }
    return startupExitStatus();
}
