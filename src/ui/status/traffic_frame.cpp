/*
 * Fetches the account's usage and turns each reply into a fresh panel of texts and gauges. Show
 * starts the fetch, showLoading empties the window for the wait and drawTraffic builds the panel
 * from the reply; claimReward ends in Show, which begins the cycle again. Both showLoading and
 * drawTraffic first delete the old windows through clearContent, so a callback that outlives a
 * refresh needs the panel's own token and not just the frame's. historyDialogOpen suspends this
 * replacement while the limit dialog runs, and heldReply carries the latest reply over to its
 * closing.
 */
#include "ui/status/traffic_frame.h"

#include <mutex>
#include <utility>

#include <wx/activityindicator.h>
#include <wx/panel.h>
#include <wx/settings.h>

#include "api/api_client.h"
#include "compat/dispatch/dispatch.h"
#include "core/queues.h"
#include "core/resource_loaders.h"
#include "sync/traffic_manager.h"
#include "ui/desktop_hooks.h"
#include "ui/status/history_count_dialog.h"

namespace {

// The panel of one reply's figures; work for its controls that arrives after
// a newer refresh replaced it is dropped.
class FiguresPanel : public wxPanel {
public:
    explicit FiguresPanel(wxWindow* parent)
        : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER) {}
    WindowLife life;
};

wxString utf8(const char* text) { return wxString::FromUTF8(text); }

wxString shareText(const char* label, int64_t used, int64_t whole) {
    return wxString::Format("%s (%s/%s)", utf8(label), formatBytes(used), formatBytes(whole));
}

}  // namespace

// The first bound that holds picks the unit, so the order of the tests matters: 1023 gives "1023
// bytes", 1024 gives "1.00 KB", 1536 gives "1.50 KB" and 1048576 gives "1.00 MB". Negative counts
// stop at the bytes test.
wxString formatBytes(int64_t n) {
    const auto value = static_cast<double>(n);
    if (n == 0) return "0";
    if (n <= 1023) return wxString::Format("%lld bytes", static_cast<long long>(n));
    if (n <= 0xFFFFF) return wxString::Format("%.2f KB", value / 1024);
    if (n <= 0x3FFFFFFF) return wxString::Format("%.2f MB", value / 1048576);
    return wxString::Format("%.2f GB", value / 1073741824);
}

// The fraction is cut off, not rounded: 1 of 3 gives 33, and 5 of 4 gives 125, which is capped at
// 100. The zero test also keeps the division away from a whole of 0.
int gaugePercent(int64_t part, int64_t whole) {
    if (part == 0 || whole == 0) return 0;
    const float percent = static_cast<float>(part) / static_cast<float>(whole) * 100;
    // Checked before the conversion: a float past the range of int has no int value.
    if (!(percent > 0)) return 0;
    if (percent >= 100) return 100;
    return static_cast<int>(percent);
}

// Strictly greater: an upload that exactly reaches its limit is not over it yet. A limit of 0 or
// less counts as unknown and is never exceeded.
bool overDailyLimit(int64_t uploadSize, int64_t uploadLimit) { return uploadLimit > 0 && uploadSize > uploadLimit; }

TrafficFrame* TrafficFrame::instance() {
    static std::once_flag once;
    static TrafficFrame* frame = nullptr;
    std::call_once(once, [] { frame = new TrafficFrame(); });
    return frame;
}

TrafficFrame::TrafficFrame()
    : BaseFrame(utf8("用量与限额"), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN) {
    SetClientSize(FromDIP(wxSize(320, 500)));
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        // Frozen until the new background is set, so that the change appears in one repaint. Skip
        // lets the remaining handlers of the event run as well.
        Freeze();
        SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
        Refresh(true);
        event.Skip();
        Thaw();
    });
    SetIcon(loadIcon("gmenu_traffic_green2x.png"));
    contentSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(contentSizer);
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);
}

// While a fetch is in flight a further call only shows or hides the window, and the reply under
// way serves it. Work on the frame goes through the life token, because the reply may come at any
// later time.
bool TrafficFrame::Show(bool show) {
    if (!fetchRunning) {
        fetchRunning = true;
        const auto alive = life_.token();
        runWhileAlive(alive, [this] { showLoading(); });
        TrafficManager::instance().fetch([this, alive](TrafficResponse reply, bool ok) {
            // Cleared for failed replies too; otherwise one failure would keep every later Show
            // from refreshing. After a failure nothing is drawn.
            runWhileAlive(alive, [this] { fetchRunning = false; });
            if (ok) runWhileAlive(alive, [this, reply = std::move(reply)] { drawTraffic(reply); });
        });
    }
    const bool changed = BaseFrame::Show(show);
    // A window can only be brought to the front once it is mapped.
    if (show) raiseWindow(this);
    return changed;
}

// The event is handled without destroying the window, since instance() keeps handing out the same
// pointer.
void TrafficFrame::OnClose(wxCloseEvent&) { Show(false); }

void TrafficFrame::OnSysColorChanged(wxSysColourChangedEvent& event) { BaseFrame::OnSysColorChanged(event); }

void TrafficFrame::clearContent() {
    // The pointers go first, so that none is left pointing at a window that Clear(true) deletes.
    // Everything in the sizer goes, including nested sizers and spacers.
    figures_ = Figures();
    indicator_ = nullptr;
    contentSizer->Clear(true);
}

void TrafficFrame::showLoading() {
    // Tested before clearContent, which would delete the history button while its click handler is
    // still on the stack.
    if (historyDialogOpen) return;
    clearContent();
    if (!IsShown()) return;
    auto* indicator = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "activityindicator");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(indicator);
    row->AddStretchSpacer();
    contentSizer->AddStretchSpacer();
    contentSizer->Add(row, 0, wxEXPAND);
    contentSizer->AddStretchSpacer();
    Layout();
    indicator->Start();
    indicator_ = indicator;
}

void TrafficFrame::drawTraffic(TrafficResponse reply) {
    if (historyDialogOpen) {
        // A later reply overwrites one already held, so only the newest is drawn after the dialog.
        heldReply = std::move(reply);
        return;
    }
    clearContent();
    if (!IsShown()) return;

    // Collected in a local and stored in figures_ at the very end, so figures_ is either empty or
    // a complete set.
    Figures shown;
    auto* panel = new FiguresPanel(this);
    shown.panel = panel;
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int b = FromDIP(10);

    auto* grid = new wxFlexGridSizer(1, 0, 0);
    grid->AddGrowableCol(0);
    shown.upload = new TrafficStaticsView(panel, utf8("同步用量"), reply.upload_size(), reply.upload_limit(),
                                          wxDefaultPosition, FromDIP(wxSize(-1, 100)));
    shown.download = new TrafficStaticsView(panel, utf8("下载用量"), reply.download_size(), reply.download_limit(),
                                            wxDefaultPosition, FromDIP(wxSize(-1, 100)));
    grid->Add(shown.upload, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b);
    grid->Add(shown.download, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, b);
    sizer->AddSpacer(2 * b);
    sizer->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 0);

    shown.storageText =
        new wxStaticText(panel, wxID_ANY, shareText("云端空间用量", reply.storage_used(), reply.storage_limit()));
    // Reaching the limit is enough: 10 used of 10 turns yellow, 9 of 10 does not.
    if (reply.storage_used() >= reply.storage_limit()) shown.storageText->SetForegroundColour(*wxYELLOW);
    shown.storageGauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    shown.storageGauge->SetValue(gaugePercent(reply.storage_used(), reply.storage_limit()));
    sizer->Add(shown.storageText, 0, wxEXPAND | wxLEFT | wxRIGHT, b);
    sizer->Add(shown.storageGauge, 0, wxEXPAND | wxLEFT | wxRIGHT, b);
    sizer->AddSpacer(b);

    shown.favouriteText =
        new wxStaticText(panel, wxID_ANY, shareText("云端收藏占比", reply.storage_fav_used(), reply.storage_used()));
    // The text and gauge measure favourites against the used storage, the colour against the whole
    // limit. With 4 of favourites, 8 used and a limit of 10, the gauge stands at 50 and the text
    // keeps its colour.
    if (reply.storage_fav_used() >= reply.storage_limit()) shown.favouriteText->SetForegroundColour(*wxRED);
    shown.favouriteGauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    shown.favouriteGauge->SetValue(gaugePercent(reply.storage_fav_used(), reply.storage_used()));
    sizer->Add(shown.favouriteText, 0, wxEXPAND | wxLEFT | wxRIGHT, b);
    sizer->Add(shown.favouriteGauge, 0, wxEXPAND | wxLEFT | wxRIGHT, b);

    auto* historyRow = new wxBoxSizer(wxHORIZONTAL);
    shown.historyText = new wxStaticText(panel, wxID_ANY,
                                         wxString::Format("%s (%lld/%lld)", utf8("非收藏历史记录数量"),
                                                          static_cast<long long>(reply.history_used_non_fav()),
                                                          static_cast<long long>(reply.history_limit())));
    shown.historyButton = new wxButton(panel, wxID_ANY, utf8("点击设置"));
    shown.historyButton->Bind(wxEVT_BUTTON, &TrafficFrame::onHistoryLimitButton, this);
    historyRow->Add(shown.historyText, 0, wxALIGN_BOTTOM);
    historyRow->AddStretchSpacer();
    historyRow->Add(shown.historyButton);
    sizer->Add(historyRow, 0, wxEXPAND | wxLEFT | wxRIGHT, b);
    shown.historyGauge = new wxGauge(panel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    shown.historyGauge->SetValue(gaugePercent(reply.history_used_non_fav(), reply.history_limit()));
    sizer->Add(shown.historyGauge, 0, wxEXPAND | wxLEFT | wxRIGHT, b);
    sizer->AddSpacer(b);

    // Takes up the spare height, which keeps the reward button and the note at the bottom of the
    // panel.
    sizer->AddStretchSpacer(1);

    if (reply.show_new_reward()) {
        shown.rewardButton = new wxButton(panel, wxID_ANY, wxString::FromUTF8(reply.new_reward_desc()));
        shown.rewardButton->Bind(wxEVT_BUTTON, &TrafficFrame::claimReward, this);
        sizer->Add(shown.rewardButton, 0, wxEXPAND, 0);
        sizer->AddSpacer(10);
    }

    shown.note =
        new wxStaticText(panel, wxID_ANY, utf8(kNote), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    if (overDailyLimit(reply.upload_size(), reply.upload_limit())) {
        shown.note->SetLabel(utf8(kOverNote));
        shown.note->SetForegroundColour(*wxRED);
    }
    sizer->Add(shown.note, 0, wxEXPAND, 0);
    sizer->AddSpacer(b);

    panel->SetSizer(sizer);
    contentSizer->Add(panel, 1, wxEXPAND);
    Layout();
    figures_ = shown;
}

// The button stays disabled while the claim is under way, so a second click cannot send another.
// Code 0 refreshes the window; any other reply just gives the button back.
void TrafficFrame::claimReward(wxCommandEvent&) {
    wxButton* button = figures_.rewardButton;
    if (button == nullptr) return;
    button->Disable();
    TrafficRewardNewRequest request;
    // The request takes ownership of the parameters and frees them with itself.
    request.set_allocated_common(ApiClient::makeCommonParams());
    const auto frameAlive = life_.token();
    // The cast holds because drawTraffic is the one place that sets figures_.panel, and it stores
    // a FiguresPanel there.
    const auto panelAlive = static_cast<FiguresPanel*>(figures_.panel)->life.token();
    ApiClient::instance().postThen<TrafficRewardNewRequest, TrafficRewardNewResponse>(
        request, [this, button, frameAlive, panelAlive](std::shared_ptr<TrafficRewardNewResponse> reply, int status) {
            // The button is gone once a newer refresh replaced its panel.
            const auto enable = [button, panelAlive] { runWhileAlive(panelAlive, [button] { button->Enable(); }); };
            if (status != 200) return enable();
            // Shown again with the new figures, even when hidden meanwhile.
            if (reply && reply->code() == 0) runWhileAlive(frameAlive, [this] { Show(true); });
            dispatch_async(fakeMainQueue(), enable);
        });
}

void TrafficFrame::onHistoryLimitButton(wxCommandEvent&) {
    auto* dialog = new MBHistoryCount(this);
    dialog->CentreOnParent(wxBOTH);
    // Set before the dialog opens, because outside macOS ShowWindowModal runs its own event loop
    // until the dialog closes, and usage replies can arrive within it.
    historyDialogOpen = true;
    dialog->ShowWindowModal();
    dialog->Destroy();
    historyDialogOpen = false;
    if (heldReply) {
        // Drawing deletes the panel with the clicked button, so it waits until this handler has
        // returned. Should the dialog be open again by then, drawTraffic simply holds the reply
        // once more.
        CallAfter([this, reply = std::move(*heldReply)] { drawTraffic(reply); });
        // Moving the reply out leaves the optional engaged; without the reset, the next closing
        // would draw the emptied reply.
        heldReply.reset();
    }
}
