// Who started a navigation a web view asks about. On WebKitGTK the toolkit's
// navigating event carries no such flag, so the engine's own decision is read
// as it is made. GUI thread only.
#pragma once

#include <string>

class wxWebView;
class wxWebViewEvent;

class NavigationOrigin {
public:
    // Starts reading the view's navigation decisions; reads nothing when the
    // view has no WebKit backend.
    explicit NavigationOrigin(wxWebView* view);
    ~NavigationOrigin();
    NavigationOrigin(const NavigationOrigin&) = delete;
    NavigationOrigin& operator=(const NavigationOrigin&) = delete;

    // Inside the view's navigating event: whether the user started that
    // navigation (a link followed, a form sent), by the toolkit's flag or else
    // by the engine's navigation type. A redirect, a frame, a script or a load
    // the program asked for is not the user's.
    bool startedByUser(const wxWebViewEvent& event);

private:
    struct Decision {
        std::string url;
        bool byUser = false;
    };
    struct Hook;
    friend struct Hook;

    void* native_ = nullptr;
    unsigned long hook_ = 0;
    unsigned signal_ = 0;
    Decision last_;
    bool noted_ = false;
};
