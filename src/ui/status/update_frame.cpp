/*
 * Polls the cloud service for the newest version from a timer owned by a hidden window. Each tick
 * calls checkUpdate, which sends one request and passes a good answer to AppInfo; the reply itself
 * is kept in the window only when showResult asks for it. The completion touches the shared flag
 * directly but the window's members only through the life token.
 */
#include "ui/status/update_frame.h"

#include <mutex>

#include "api/api_client.h"
#include "base/utils.h"
#include "core/app_info.h"
#include "core/queues.h"

namespace {

constexpr uint64_t kCheckIntervalSeconds = 24 * 60 * 60;

}  // namespace

UpdateFrame* UpdateFrame::instance() {
    static std::once_flag once;
    static UpdateFrame* frame = nullptr;
    std::call_once(once, [] { frame = new UpdateFrame(nullptr); });
    return frame;
}

UpdateFrame::UpdateFrame(wxWindow* parent) : wxFrame(parent, wxID_ANY, wxString::FromUTF8("更新")) {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Show(false); });
    SetClientSize(FromDIP(wxSize(0, 0)));
    timer = new DispatchTimer;
    // The tick reaches the window only through the token, so one that comes after its destruction
    // does nothing.
    timer->start(
        0, kCheckIntervalSeconds,
        [alive = life.token(), this] { runWhileAlive(alive, [this] { checkUpdate(false); }); }, true, fakeMainQueue());
}

UpdateFrame::~UpdateFrame() {
    timer->stop();
    delete timer;
}

// Ignores its argument, so no caller can bring the window up; the result is false when it was
// hidden already.
bool UpdateFrame::Show(bool) { return wxFrame::Show(false); }

void UpdateFrame::checkUpdate(bool showResult) {
    // Tests and sets in one step, so two callers cannot both start a check.
    if (checkRunning->exchange(true)) return;
    auto request = std::make_shared<clip::request::check_update>();
    ApiClient::instance().send(request, [request, running = checkRunning, alive = life.token(), showResult, this](
                                            std::shared_ptr<clip::response::base> reply, int code) {
        const auto answer = std::dynamic_pointer_cast<clip::response::check_update>(reply);
        // The transport code, the reply's type, its status and its own code must all be good. A
        // failure records nothing and frees the flag for the next check.
        if (code != 0 || !answer || answer->status != 200 || answer->code != 0) {
            *running = false;
            return;
        }
        AppInfo::instance().setNewVersion(answer->version);
        *running = false;
        if (!showResult) return;
        runWhileAlive(alive, [this, kept = *answer] {
            lastReply = kept;
            const std::string newer = newerVersion(AppInfo::kVersion, kept.version);
            // True only when newerVersion settles on the service's version and that is not the
            // running one.
            downloadMode = !newer.empty() && newer != AppInfo::kVersion && newer == kept.version;
        });
    });
}
