#include "app/toolkit_handoff.h"

#include <wx/app.h>

#include "core/gui_handoff.h"
#include "core/queues.h"

void handGuiWorkToToolkit() {
    setGuiHandoff([](std::function<void()> work) {
        // Once the application object is gone (the end of the process) the
        // work still runs, as in a process without the toolkit.
        if (wxTheApp != nullptr)
            wxTheApp->CallAfter(std::move(work));
        else
            dispatch_async(fakeMainQueue(), std::move(work));
    });
}

void stopHandingGuiWorkToToolkit() { setGuiHandoff({}); }
