/*
 * Queues the work on the application's event loop; without an application it is dropped.
 */
#include "platform/toolkit_handoff.h"

#include <wx/app.h>

#include "core/gui_handoff.h"

void handGuiWorkToToolkit() {
    setGuiHandoff([](std::function<void()> work) {
        if (wxTheApp != nullptr) wxTheApp->CallAfter(std::move(work));
    });
}
