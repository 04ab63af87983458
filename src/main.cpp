// Process entry. For now the program opens the toolkit and runs until it is
// asked to stop with SIGINT or SIGTERM.
#include <wx/app.h>
#include <wx/timer.h>

#include <atomic>
#include <csignal>

namespace {
std::atomic<bool> g_stop{false};

class MyApp : public wxApp {
public:
    bool OnInit() override {
        SetExitOnFrameDelete(false);
        std::signal(SIGINT, [](int) { g_stop = true; });
        std::signal(SIGTERM, [](int) { g_stop = true; });
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (g_stop) ExitMainLoop();
        });
        timer_.Start(200);
        return true;
    }

private:
    wxTimer timer_;
};
}  // namespace

wxIMPLEMENT_APP(MyApp);
