// The data-safe window: shows whether the end-to-end data key is in use on
// this device and lets the user create the first PIN, unlock the safe with
// the PIN, change the PIN, rebuild the safe with the account password, see
// the safe's number and open its help page. One window for the life of the
// process, made hidden on first use; closing it hides it. GUI thread only,
// except where a member says otherwise.
#pragma once

#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/stattext.h>

#include "keys/e2ee_key_record.h"
#include "ui/settings/base_frame.h"
#include "ui/window_life.h"

class LoadingDialog;

namespace clip::response {
class base;
class zero_get;
}  // namespace clip::response

class E2EEFrame : public BaseFrame {
public:
    static constexpr const char* kNotActive = "数据保险箱目前未激活,无法同步数据";
    static constexpr const char* kInUse = "数据保险箱使用中";
    // The help page used until the service's start-up reply names one.
    static constexpr const char* kDefaultHelpUrl = "https://norvane.app/help/datasafe.html";

    // Made on the first call, hidden; the same window ever after.
    static E2EEFrame* instance();

    // Showing also brings the window to the front.
    bool Show(bool show = true) override;
    // Hides the window; it stays for the next opening.
    void OnClose(wxCloseEvent& event) override;

    // The status line and the main button's label, as the key in use says.
    void refreshStatus();

    // The main button: fetches the account's key record and runs the
    // wizard that fits it.
    void onSafeBoxButton(wxCommandEvent& event);
    // Runs on the "fake main queue".
    void onKeyRecord(std::shared_ptr<clip::response::base> reply, int code);
    void runPinWizard(int mode, std::shared_ptr<clip::response::zero_get> reply);
    // Unlocks the safe on this device with the PIN; sends nothing.
    void activate(const std::string& pin, const E2EEKeyRecord& record);
    // Makes a new data key under the PIN and stores its record with the service.
    void createPin(const std::string& pin);
    // Re-wraps the data key under the new PIN; the service checks the current one.
    void modifyPin(const std::string& currentPin, const std::string& newPin);

    // The rebuild button: after a warning, the wizard for the account
    // password and a new PIN (or the create wizard when the service holds no
    // record yet), then the rebuild request.
    void onRebuildButton(wxCommandEvent& event);
    void rebuild(int mode);
    // Runs on the "fake main queue"; `busy` is only touched on the GUI thread.
    void onRebuildResult(std::shared_ptr<clip::response::base> reply, int code, LoadingDialog* busy);
    // The key hash of the data key in use, or "(空)".
    void showSafeNumber(wxCommandEvent& event);
    void openHelp(wxCommandEvent& event);

    wxStaticText* statusLine() const { return status_; }
    wxButton* mainButton() const { return safeBoxButton_; }
    wxButton* rebuildButton() const { return rebuildButton_; }
    wxButton* numberButton() const { return numberButton_; }
    wxButton* helpButton() const { return helpButton_; }

private:
    E2EEFrame();
    ~E2EEFrame() override;

    void observe();

    wxStaticText* status_ = nullptr;
    wxButton* safeBoxButton_ = nullptr;
    wxButton* rebuildButton_ = nullptr;
    wxButton* numberButton_ = nullptr;
    wxButton* helpButton_ = nullptr;
    WindowLife life_;
};
