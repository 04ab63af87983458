#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include <wx/app.h>
#include <wx/timer.h>

#include "platform/program_end.h"

namespace norvane::test {

// Actions run one after the other from a timer while any event loop runs (a
// modal dialog's too); each waits until its condition holds.
class Steps {
public:
    Steps& then(std::function<bool()> ready, std::function<void()> act) {
        steps_.push_back({std::move(ready), std::move(act)});
        return *this;
    }
    Steps& then(std::function<void()> act) {
        return then([] { return true; }, std::move(act));
    }
    // Starts polling and returns at once. When the steps are not done within
    // `limit`, `giveUp` runs instead (closing a modal window that would
    // otherwise hold the test forever).
    void start(std::function<void()> giveUp = {}, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        giveUp_ = std::move(giveUp);
        deadline_ = std::chrono::steady_clock::now() + limit;
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { poll(); });
        timer_.Start(5);
    }
    bool done() const { return next_ == steps_.size(); }
    ~Steps() { timer_.Stop(); }

private:
    void poll() {
        if (busy_ || done()) return;
        if (std::chrono::steady_clock::now() > deadline_) {
            timer_.Stop();
            ADD_FAILURE() << "step " << next_ << " of " << steps_.size() << " never became ready";
            if (giveUp_) giveUp_();
            return;
        }
        busy_ = true;
        if (steps_[next_].ready()) {
            auto act = steps_[next_].act;
            ++next_;
            if (act) act();
        }
        busy_ = false;
    }
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    std::vector<Step> steps_;
    size_t next_ = 0;
    bool busy_ = false;
    std::function<void()> giveUp_;
    std::chrono::steady_clock::time_point deadline_;
    wxTimer timer_;
};

// Starts the steps, which are to end the program, and runs the toolkit's main
// loop until it ends; when they have not ended it in time, the test ends it
// itself the same way. How many times the test had to (0 when the steps did).
inline int runUntilTheProgramEnds(Steps& steps) {
    int quitsOfTheTest = 0;
    steps.start([&] {
        endProgram([&] {
            ++quitsOfTheTest;
            wxTheApp->Exit();
        });
    });
    wxTheApp->MainLoop();
    return quitsOfTheTest;
}

}  // namespace norvane::test
