// Waiting for a condition while the toolkit's event loop runs.
#pragma once

#include <chrono>
#include <functional>

#include <wx/evtloop.h>
#include <wx/timer.h>

namespace norvane::test {

// Runs the toolkit's event loop until `done` holds; false when `limit` passed
// first. A real loop, not wxYield: the toolkit's clipboard reads wait in a
// nested yield of their own, which a surrounding wxYield would refuse.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (done()) return true;
    wxEventLoop loop;
    wxTimer timer;
    bool held = false;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        held = done();
        if (held || std::chrono::steady_clock::now() >= deadline) loop.Exit();
    });
    timer.Start(5);
    loop.Run();
    timer.Stop();
    return held;
}

}  // namespace norvane::test
