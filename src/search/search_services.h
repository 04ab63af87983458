// What the page commands call in parts of the program that join them later:
// the search window's busy states, the favourite push loop, the push worker
// and the cloud delete. Each part fills its entries once at start-up, on the
// GUI thread, before the page is first loaded; an empty entry does nothing.
#pragma once

#include <functional>

#include "store/clipobj.h"

struct SearchServices {
    // The search window. `freeze` and `thaw` may be called from any thread and
    // post the disabling and enabling of the web view; `startLoading` runs on
    // the GUI thread and hides the web view behind the busy indicator;
    // `stopLoading` may be called from any thread and brings the web view back
    // with the focus. `dragSupported` may be called from any thread.
    std::function<void()> freeze;
    std::function<void()> thaw;
    std::function<void()> startLoading;
    std::function<void()> stopLoading;
    std::function<bool()> dragSupported;

    // Cloud. `cloudDelete` completes on the "fake main queue" and says whether
    // the service confirmed the delete.
    std::function<void(const clipobj& clip, std::function<void(bool ok)> done)> cloudDelete;
    std::function<void()> runPushWorker;
    // A favourite mark set or cleared locally, to be sent to the service.
    std::function<void(const clipobj& clip)> favouriteChanged;
};

// The process-wide table.
SearchServices& searchServices();
