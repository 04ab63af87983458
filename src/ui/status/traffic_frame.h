// The usage window: today's upload and download against their daily limits,
// the cloud storage, the favourites' share of it and the cloud history count,
// as the cloud service reports them; a button to the history-limit dialog and,
// when the service offers one, one that claims a usage reward. One window for
// the life of the process, made hidden and empty on first use; every showing
// and hiding refreshes the figures; closing it hides it. GUI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "protos/traffic_api.pb.h"
#include "ui/settings/base_frame.h"
#include "ui/status/traffic_statics_view.h"
#include "ui/window_life.h"

// A byte count as text: "0", "N bytes" up to 1023 (negative counts too), then
// two decimals of KB, MB or GB (1024-based).
wxString formatBytes(int64_t bytes);
// How much of a gauge of range 100 `part` of `whole` fills: 0 when either is
// 0, never below 0 or above 100.
int gaugePercent(int64_t part, int64_t whole);
// Today's upload went past a known daily limit.
bool overDailyLimit(int64_t uploadSize, int64_t uploadLimit);

class TrafficFrame : public BaseFrame {
public:
    static constexpr const char* kNote = "注:当日用量超过限量后无法同步,第二天重新计量";
    static constexpr const char* kOverNote = "今日已超量, 不再同步";

    // Made on the first call, hidden and empty; the same window ever after.
    static TrafficFrame* instance();

    // Starts a refresh unless one is in flight (showing and hiding alike);
    // showing also brings the window to the front.
    bool Show(bool show = true) override;
    // Hides the window; it stays for the next opening.
    void OnClose(wxCloseEvent& event) override;
    void OnSysColorChanged(wxSysColourChangedEvent& event) override;

    // The content becomes a running activity indicator (nothing while hidden).
    void showLoading();
    // The content becomes the figures of `reply` (nothing while hidden).
    void drawTraffic(TrafficResponse reply);
    void claimReward(wxCommandEvent& event);
    // Opens the history-limit dialog over this window until it is closed.
    void onHistoryLimitButton(wxCommandEvent& event);

    bool refreshRunning() const { return fetchRunning; }

    // The windows of the figures now shown; all null while the window shows
    // nothing or the activity indicator. The reward button only when offered.
    struct Figures {
        wxWindow* panel = nullptr;
        TrafficStaticsView* upload = nullptr;
        TrafficStaticsView* download = nullptr;
        wxStaticText* storageText = nullptr;
        wxGauge* storageGauge = nullptr;
        wxStaticText* favouriteText = nullptr;
        wxGauge* favouriteGauge = nullptr;
        wxStaticText* historyText = nullptr;
        wxGauge* historyGauge = nullptr;
        wxButton* historyButton = nullptr;
        wxButton* rewardButton = nullptr;
        wxStaticText* note = nullptr;
    };
    const Figures& figures() const { return figures_; }
    // The activity indicator, while it is shown.
    wxWindow* indicator() const { return indicator_; }

private:
    TrafficFrame();
    ~TrafficFrame() override = default;

    // Deletes the windows of the content.
    void clearContent();

    wxBoxSizer* contentSizer = nullptr;
    bool fetchRunning = false;
    // While the history-limit dialog runs from its button, the figures stay
    // (the button is still in its click); a reply that comes meanwhile is
    // drawn once the dialog has closed.
    bool historyDialogOpen = false;
    std::optional<TrafficResponse> heldReply;
    Figures figures_;
    wxWindow* indicator_ = nullptr;
    WindowLife life_;
};
