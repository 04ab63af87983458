#include "core/gui_handoff.h"

#include <mutex>
#include <utility>

#include "core/queues.h"

namespace {

std::mutex& handoffMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::function<void()>)>& currentHandoff() {
    static std::function<void(std::function<void()>)> handoff;
    return handoff;
}

}  // namespace

void setGuiHandoff(std::function<void(std::function<void()>)> handoff) {
    std::lock_guard<std::mutex> lock(handoffMutex());
    currentHandoff() = std::move(handoff);
}

void runOnGuiThread(std::function<void()> work) {
    // The hand-off runs under the lock, so that once setGuiHandoff has
    // switched it off, no call is still using what it reached.
    std::lock_guard<std::mutex> lock(handoffMutex());
    if (currentHandoff())
        currentHandoff()(std::move(work));
    else
        dispatch_async(fakeMainQueue(), std::move(work));
}
