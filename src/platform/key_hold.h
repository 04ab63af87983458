// Keys typed into a top-level window, kept back while what is to take them
// cannot yet (a web page still starting), then handed on in the order they
// came, as if typed then. GUI thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

class wxTopLevelWindow;
union _GdkEvent;

class KeyHold {
public:
    // Watches the keys typed into `window`, which outlives this object, before
    // anything else of the window hears them; keeps none until `hold`.
    // `escape` runs when Escape is pressed while keys are kept: the kept keys
    // are dropped first, and the Escape goes no further.
    KeyHold(wxTopLevelWindow* window, std::function<void()> escape);
    ~KeyHold();
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;

    // From now on every key typed into the window (presses and releases) is
    // kept, up to kMostKept; the keys typed beyond those are lost.
    void hold();
    // Stops keeping and hands the kept keys to the window, in order, before any
    // key typed later: they take the way a typed key takes, to the widget with
    // the keyboard focus.
    void release();
    // Stops keeping and forgets the kept keys.
    void drop();
    bool holding() const { return holding_; }
    // Key events kept so far.
    size_t kept() const { return kept_.size(); }

    static constexpr size_t kMostKept = 4096;

private:
    static int heard(void* widget, _GdkEvent* event, void* self);

    void* widget_ = nullptr;  // the window's GtkWidget
    unsigned long handler_ = 0;
    std::function<void()> escape_;
    bool holding_ = false;
    std::vector<_GdkEvent*> kept_;
};
