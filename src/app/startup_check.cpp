/*
 * Turns an unreadable stored device id into a refused start-up: the reason goes to standard
 * output, then to a replaceable notice, and an exit status is kept for the process entry to return
 * once the toolkit's run has ended.
 */
#include "app/startup_check.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include <wx/msgdlg.h>

#include "core/app_info.h"

namespace {

constexpr int kUnreadableSettings = 3;

std::atomic<int> exitStatus{0};

std::function<void(const std::string&)>& notice() {
    static std::function<void(const std::string&)> shown = [](const std::string& message) {
        wxMessageBox(wxString::FromUTF8("无法读取本机的设备标识, Velisk 无法启动; 未更改任何文件。\n\n") +
                         wxString::FromUTF8(message),
                     "Velisk", wxOK | wxICON_ERROR);
    };
    return shown;
}

}  // namespace

bool deviceIdAllowsStartUp() {
    const ReadResult stored = AppInfo::storedDeviceId();
    if (!stored.unreadable()) return true;
    const std::string message =
        "device::id cannot be read: " + stored.reason + "; start-up stopped and nothing was changed";
    std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    // Set before the notice, which by default blocks until its message box is closed.
    exitStatus = kUnreadableSettings;
    notice()(message);
    return false;
}

void setStartupNotice(std::function<void(const std::string& message)> shown) { notice() = std::move(shown); }

int startupExitStatus() { return exitStatus.load(); }
