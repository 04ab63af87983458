// The hand-off of work to the GUI thread: switched off at the application's
// exit, it is no longer in use by any caller once the switch returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/gui_handoff.h"
#include "support/semaphore.h"

using norvane::test::Semaphore;

TEST(GuiHandoff, SwitchingOffWaitsForTheCallsUsingIt) {
    Semaphore entered, release;
    std::atomic<bool> inHandoff{false};
    setGuiHandoff([&](std::function<void()> work) {
        inHandoff = true;
        entered.signal();
        release.wait();
        work();
        inHandoff = false;
    });
    std::atomic<bool> ran{false};
    std::thread caller([&] { runOnGuiThread([&] { ran = true; }); });
    ASSERT_TRUE(entered.wait());

    std::atomic<bool> switching{false}, switchedOff{false}, usedAfterSwitch{true};
    std::thread exiting([&] {
        switching = true;
        setGuiHandoff({});
        usedAfterSwitch = inHandoff.load();
        switchedOff = true;
    });
    while (!switching) std::this_thread::yield();
    // While the call is held inside the hand-off, the switch does not return.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    bool returnedEarly = false;
    while (std::chrono::steady_clock::now() < until && !returnedEarly) returnedEarly = switchedOff.load();
    EXPECT_FALSE(returnedEarly);
    release.signal();
    caller.join();
    exiting.join();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(usedAfterSwitch);

    // Switched off: work goes to the "fake main queue".
    Semaphore done;
    runOnGuiThread([&] { done.signal(); });
    EXPECT_TRUE(done.wait());
}
