// The version check against the cloud service: a window that is never shown
// asks the service for the newest version right after it is made and then
// once a day, and records what it learns with AppInfo::setNewVersion. The
// popup menu marks an available update from that record.
#pragma once

#include <atomic>
#include <memory>

#include <wx/frame.h>

#include "api/file_ops.h"
#include "ui/window_life.h"

class DispatchTimer;
class wxButton;
class wxTextCtrl;

class UpdateFrame : public wxFrame {
public:
    // The one window, made hidden on first use; it lives until the process ends.
    static UpdateFrame* instance();

    explicit UpdateFrame(wxWindow* parent);
    ~UpdateFrame() override;

    // Starts one check unless one is in flight. `showResult` keeps the reply
    // and whether it offers a download.
    void checkUpdate(bool showResult);
    // Always hides the window.
    bool Show(bool show = true) override;

    bool checkInFlight() const { return *checkRunning; }
    bool offersDownload() const { return downloadMode; }

private:
    // Slots of a result display that this window does not make.
    wxTextCtrl* resultText = nullptr;
    wxButton* actionButton = nullptr;
    bool downloadMode = false;
    clip::response::check_update lastReply;
    // Set on the GUI thread, cleared by the completion on the "fake main
    // queue"; shared so that a completion never outlives what it clears.
    std::shared_ptr<std::atomic<bool>> checkRunning = std::make_shared<std::atomic<bool>>(false);
    DispatchTimer* timer = nullptr;
    WindowLife life;
};
