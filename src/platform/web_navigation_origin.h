// Who started a navigation or a new window a web view asks about. A page's
// script, or a frame's, follows links and sends forms as a click does, and the
// engine flags each of them as a user gesture while a click is being handled;
// so the view also counts the user's own presses, and each press lets at most
// one navigation or window count as the user's. A press is a mouse button
// pressed, a touch begun, or Return, the keypad's Enter or space pressed (not
// a repeat of the key held down), also when typed in a field of the page;
// every other key presses nothing. On WebKitGTK the toolkit's events carry no such flag, so the
// engine's own decisions are read as they are made. GUI thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class wxWebView;
class wxWebViewEvent;

class NavigationOrigin {
public:
    // Starts counting the view's presses and reading its decisions; does
    // nothing when the view has no WebKit backend.
    explicit NavigationOrigin(wxWebView* view);
    ~NavigationOrigin();
    NavigationOrigin(const NavigationOrigin&) = delete;
    NavigationOrigin& operator=(const NavigationOrigin&) = delete;

    // Inside the view's navigating event: whether the user started that
    // navigation, which then spends the user's press. It is the user's when the
    // engine flagged it as a user gesture (for an event the engine did not
    // raise, when the toolkit's event says the user) and a press of the user's
    // in the view is unspent. A redirect, a frame's or a script's load without
    // a press, and a load the program asked for are not the user's.
    bool startedByUser(const wxWebViewEvent& event);
    // Inside the view's new-window event: the same, from the same presses.
    bool windowByUser(const wxWebViewEvent& event);

    // Whether a press of the user's waits to be spent. Presses do not add up:
    // a new one only renews the one waiting.
    bool pressUnspent() const { return pressUnspent_; }

private:
    struct Decision {
        std::string url;
        bool gesture = false;
        bool noted = false;
    };
    struct Hook;
    friend struct Hook;

    bool spend(Decision& decision, const wxWebViewEvent& event);

    void* native_ = nullptr;
    unsigned long decideHook_ = 0;
    unsigned decideSignal_ = 0;
    unsigned long createHook_ = 0;
    unsigned createSignal_ = 0;
    unsigned long buttonHandler_ = 0;
    unsigned long touchHandler_ = 0;
    unsigned long keyHandler_ = 0;
    unsigned long keyReleaseHandler_ = 0;
    unsigned long focusOutHandler_ = 0;
    // The keys down in the view, by hardware code.
    std::set<uint16_t> heldKeys_;
    Decision navigation_;
    Decision window_;
    bool pressUnspent_ = false;
};
