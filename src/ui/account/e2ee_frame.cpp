/*
 * Runs the data-safe window, where each change of the key follows one path. A button click asks
 * the service for the key record, the answer picks a PIN wizard, and the wizard's texts go to
 * activate(), createPin(), modifyPin() or the rebuild request. Replies are handled in two steps:
 * key and database work first, then the window's part through runWhileAlive(). A new key is made
 * before its request is sent but committed only after a good reply. Sign-in, sign-out and key
 * notices refresh the status line.
 */
#include "ui/account/e2ee_frame.h"

#include <mutex>
#include <utility>

#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "api/api_client.h"
#include "api/key_ops.h"
#include "base/utils.h"
#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/resource_loaders.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "keys/e2ee_manager.h"
#include "platform/desktop_actions.h"
#include "store/dbkeeper.h"
#include "sync/push_worker.h"
#include "ui/account/loading_dialog.h"
#include "ui/account/pin_wizard.h"
#include "ui/account/request_error.h"
#include "ui/desktop_hooks.h"

namespace {

const char* const kErrorPrefix = "错误代码: ";

const char* const kActivated =
    "数据保险箱激活成功! \n请牢记新的保险箱的PIN! \n否则你只能销毁重置保险箱，但那会清空您的线上数据, 包括收藏内容！";
const char* const kWrongPin =
    "PIN错误.\n如果你忘记了PIN,只能选择“销毁并重置保险箱”.\n销毁重置保险箱会清空您的线上数据, 包括收藏内容！";
const char* const kWrongCurrentPin = "您输入的当前PIN不正确.\n如果您忘记了当前的PIN, 只能选择‘重置保险箱’.\n请记住, "
                                     "重置保险箱会清空线上所有数据, 包括收藏的数据";
const char* const kRebuildWarning =
    "本操作会清空线上所有历史记录, 包括收藏的内容.\n但不会对本地数据造成影响,清空后您可以重新同步历史记录.";

wxColour inUseColour() { return wxColour(13, 196, 0); }

// Returns void so that the reply handlers can leave with "return showFailure(outcome)".
void showFailure(const RequestOutcome& outcome) { showRequestError(kErrorPrefix, outcome.number, outcome.kind); }

// The first and the last text a finished wizard accepted, as UTF-8; wiped
// when this goes.
struct WizardTexts {
    explicit WizardTexts(const PINWizard& wizard) {
        const auto& entries = wizard.entries();
        // Without entries both texts stay empty. With a single entry front and back are the same,
        // so first equals last.
        if (entries.empty()) return;
        secretUtf8(entries.front(), first);
        secretUtf8(entries.back(), last);
    }
    ~WizardTexts() {
        wipeSecret(first);
        wipeSecret(last);
    }
    // A copy would be a second set of secrets in memory, so copying is ruled out.
    WizardTexts(const WizardTexts&) = delete;
    WizardTexts& operator=(const WizardTexts&) = delete;

    std::string first;
    std::string last;
};

wxButton* makeButton(wxWindow* parent, const char* label, const char* picture) {
    auto* button = new wxButton(parent, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition,
                                parent->FromDIP(wxSize(-1, 50)), 0);
    button->SetBitmap(loadBitmapBundle(picture), wxLEFT);
    button->SetBitmapMargins(20, -1);
    return button;
}

}  // namespace

E2EEFrame* E2EEFrame::instance() {
    static std::once_flag once;
    static E2EEFrame* frame = nullptr;
    std::call_once(once, [] { frame = new E2EEFrame(); });
    return frame;
}

// The style has no resize border and no maximise box, so the user cannot change the 500 by 300
// client area.
E2EEFrame::E2EEFrame()
    : BaseFrame(wxString::FromUTF8("数据保险箱"), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN) {
    SetClientSize(FromDIP(wxSize(500, 300)));
    SetIcon(loadIcon("safe-box-e2ee.png"));

    status_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(kNotActive), wxDefaultPosition, wxDefaultSize,
                               wxALIGN_CENTRE_HORIZONTAL);
    status_->SetBackgroundColour(*wxRED);
    status_->SetForegroundColour(*wxWHITE);

    auto* picture = new wxStaticBitmap(this, wxID_ANY, loadBitmapBundle("safe-box-e2ee"));
    picture->SetScaleMode(wxStaticBitmap::Scale_AspectFill);

    safeBoxButton_ = makeButton(this, "激活数据保险箱", "icon_e2ee_pin");
    rebuildButton_ = makeButton(this, "销毁并重建保险箱", "icon_e2ee_revert");
    numberButton_ = makeButton(this, "保险箱编号", "icon_e2ee_barcode");
    helpButton_ = makeButton(this, "帮助", "icon_e2ee_help");

    auto* pictureColumn = new wxBoxSizer(wxVERTICAL);
    pictureColumn->AddStretchSpacer();
    pictureColumn->Add(picture, 0);
    pictureColumn->AddStretchSpacer();

    auto* buttonColumn = new wxBoxSizer(wxVERTICAL);
    buttonColumn->AddStretchSpacer();
    for (wxButton* button : {safeBoxButton_, rebuildButton_, numberButton_, helpButton_}) {
        // A gap goes before each button but the first, which makes three gaps for four buttons and
        // none at the edges.
        if (button != safeBoxButton_) buttonColumn->AddSpacer(20);
        buttonColumn->Add(button, 0, wxEXPAND | wxRIGHT, 50);
    }
    buttonColumn->AddStretchSpacer();

    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->AddSpacer(50);
    body->Add(pictureColumn, 0, wxEXPAND);
    body->AddSpacer(50);
    body->Add(buttonColumn, 1, wxEXPAND);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(status_, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND);
    SetSizer(sizer);

    Layout();
    Centre(wxBOTH | wxCENTRE_ON_SCREEN);
    // Needs status_ and safeBoxButton_ to exist, and replaces their starting texts if a key is
    // already in use.
    refreshStatus();

    safeBoxButton_->Bind(wxEVT_BUTTON, &E2EEFrame::onSafeBoxButton, this);
    numberButton_->Bind(wxEVT_BUTTON, &E2EEFrame::showSafeNumber, this);
    rebuildButton_->Bind(wxEVT_BUTTON, &E2EEFrame::onRebuildButton, this);
    helpButton_->Bind(wxEVT_BUTTON, &E2EEFrame::openHelp, this);
    safeBoxButton_->SetFocus();

    // Comes last because a notice may call refreshStatus(), which uses the controls made above.
    observe();
}

// Only the toolkit's clean-up at the end of the process gets here.
E2EEFrame::~E2EEFrame() {
    NotificationCenter& center = NotificationCenter::instance();
    for (const char* name :
         {NotificationNames::user_logouted, NotificationNames::user_logined, NotificationNames::encrypt_zero_changed})
        center.removeObserver(this, name);
}

void E2EEFrame::observe() {
    NotificationCenter& center = NotificationCenter::instance();
    // Signing out hides the window as well as refreshing it; the other two notices only refresh.
    // The token is taken at registration, so a notice that comes after the window has gone does
    // nothing.
    center.addObserver(this, NotificationNames::user_logouted, [this, alive = life_.token()](std::shared_ptr<void>) {
        runWhileAlive(alive, [this] {
            refreshStatus();
            Show(false);
        });
    });
    for (const char* name : {NotificationNames::user_logined, NotificationNames::encrypt_zero_changed})
        center.addObserver(this, name, [this, alive = life_.token()](std::shared_ptr<void>) {
            runWhileAlive(alive, [this] { refreshStatus(); });
        });
}

bool E2EEFrame::Show(bool show) {
    const bool changed = BaseFrame::Show(show);
    // A window can only be brought to the front once it is mapped.
    if (show) raiseWindow(this);
    return changed;
}

// The event is neither skipped nor followed by Destroy(), so the pointer that instance() hands out
// stays valid.
void E2EEFrame::OnClose(wxCloseEvent&) { Show(false); }

void E2EEFrame::refreshStatus() {
    if (E2EEManager::instance().isReady()) {
        status_->SetLabel(wxString::FromUTF8(kInUse));
        status_->SetBackgroundColour(inUseColour());
        safeBoxButton_->SetLabel(wxString::FromUTF8("修改PIN"));
    } else {
        status_->SetLabel(wxString::FromUTF8(kNotActive));
        status_->SetBackgroundColour(*wxRED);
        safeBoxButton_->SetLabel(wxString::FromUTF8("激活数据保险箱"));
    }
    // A new background colour does not show until the control is repainted, and the new label may
    // need a different width, hence the Layout() after it.
    status_->Refresh();
    Layout();
}

void E2EEFrame::onSafeBoxButton(wxCommandEvent&) {
    // Stays disabled until the reply has been handled, so that a second click cannot start another
    // request and a second wizard. onKeyRecord() enables it again on success and failure.
    safeBoxButton_->Enable(false);
    ApiClient::instance().send(
        std::make_shared<clip::request::zero_get>(),
        [this](std::shared_ptr<clip::response::base> reply, int code) { onKeyRecord(std::move(reply), code); });
}

// Chooses the wizard from the service's answer and the local key, then switches to the GUI thread
// to run it. A record whose cipher hash matches the local key gives Modify, any other record gives
// Activate, and reply code 404 gives Create.
void E2EEFrame::onKeyRecord(std::shared_ptr<clip::response::base> reply, int code) {
    const RequestOutcome outcome = requestOutcome(reply, code);
    // Gives null for a missing reply and for one of another type, so the record is tested along
    // with outcome.ok below.
    auto record = std::dynamic_pointer_cast<clip::response::zero_get>(reply);
    // 0 means that no wizard fits; the GUI step then shows the failure instead.
    int mode = 0;
    if (outcome.ok && record) {
        mode = static_cast<int>(PINWizard::PINMode::Activate);
        E2EEManager& keys = E2EEManager::instance();
        if (keys.isReady()) {
            if (keys.cipherHash() == record->cipher.cipher_hash)
                mode = static_cast<int>(PINWizard::PINMode::Modify);
            else
                keys.clearKey();
        }
    } else if (outcome.kind == RequestFailure::ReplyCode && outcome.number == 404) {
        mode = static_cast<int>(PINWizard::PINMode::Create);
    }
    runWhileAlive(life_.token(), [this, outcome, mode, record] {
        safeBoxButton_->Enable(true);
        if (mode == 0) return showFailure(outcome);
        runPinWizard(mode, record);
    });
}

// Runs the wizard and hands its texts to the step that fits the mode. If the wizard was not
// finished, nothing is sent or changed, and the wizard is destroyed all the same.
void E2EEFrame::runPinWizard(int mode, std::shared_ptr<clip::response::zero_get> reply) {
    auto* wizard = new PINWizard(this, static_cast<PINWizard::PINMode>(mode));
    wizard->Centre(wxBOTH);
    // The result is read right after this call, so the wizard must have ended by the time it
    // returns.
    wizard->ShowWindowModal();
    if (wizard->isFinished() == 1) {
        // Wiped at the end of this block. The steps below get references to these strings, so
        // their reply handlers, which run later, must not capture them.
        const WizardTexts texts(*wizard);
        switch (static_cast<PINWizard::PINMode>(mode)) {
            case PINWizard::PINMode::Activate: activate(texts.last, reply ? reply->cipher : E2EEKeyRecord()); break;
            case PINWizard::PINMode::Create: createPin(texts.last); break;
            // In this wizard the first text is the current PIN and the last one the new PIN.
            case PINWizard::PINMode::Modify: modifyPin(texts.first, texts.last); break;
            default: break;
        }
    }
    wizard->Destroy();
}

// Works on this device alone, so the result is known at once and no busy dialog is needed. After a
// wrong PIN the status line is left as it is.
void E2EEFrame::activate(const std::string& pin, const E2EEKeyRecord& record) {
    if (E2EEManager::instance().unlockKey(pin, record)) {
        showMessage(wxString::FromUTF8(kActivated));
        refreshStatus();
    } else {
        showMessage(wxString::FromUTF8(kWrongPin));
    }
}

void E2EEFrame::createPin(const std::string& pin) {
    auto request = std::make_shared<clip::request::zero_push>();
    // The record made here travels in the request. The key itself waits for commitKey() in the
    // reply handler, so a refused or failed request does not commit it.
    request->set_key_dict(E2EEManager::instance().createKey(pin));
    auto* busy = new LoadingDialog(this);
    // Disables this window until stop(), so no other button can be used while the request runs.
    busy->start();
    ApiClient::instance().send(
        request, [this, busy, alive = life_.token()](std::shared_ptr<clip::response::base> reply, int code) {
            const RequestOutcome outcome = requestOutcome(reply, code);
            // Done outside runWhileAlive(): the service has already stored the record, so the key
            // must be committed even if the window has gone.
            if (outcome.ok) E2EEManager::instance().commitKey();
            runWhileAlive(alive, [this, busy, outcome] {
                // Comes before the outcome is looked at. On a path without it the window would
                // stay disabled. The dialog destroys itself here, so busy must not be used
                // afterwards.
                busy->stop();
                if (!outcome.ok) return showFailure(outcome);
                refreshStatus();
                showMessage(wxString::FromUTF8("创建成功"));
            });
        });
}

void E2EEFrame::modifyPin(const std::string& currentPin, const std::string& newPin) {
    auto request = std::make_shared<clip::request::zero_modify>();
    // pwd carries the new PIN and last_pwd the current one; swapping the two would make the
    // service check the wrong text.
    request->set_pwd(newPin);
    request->set_last_pwd(currentPin);
    auto* busy = new LoadingDialog(this);
    busy->start();
    ApiClient::instance().send(
        request, [this, busy, alive = life_.token()](std::shared_ptr<clip::response::base> reply, int code) {
            const RequestOutcome outcome = requestOutcome(reply, code);
            if (outcome.ok) E2EEManager::instance().commitKey();
            runWhileAlive(alive, [this, busy, outcome] {
                busy->stop();
                // A wrong current PIN gets its own message, so 401 is tested before the general
                // failure, which would show just a number. The cast drops the result of
                // showMessage(), because all returns of this lambda must have the same type.
                if (outcome.kind == RequestFailure::ReplyCode && outcome.number == 401)
                    return static_cast<void>(showMessage(wxString::FromUTF8(kWrongCurrentPin)));
                if (!outcome.ok) return showFailure(outcome);
                refreshStatus();
                showMessage(wxString::FromUTF8("修改成功"));
            });
        });
}

void E2EEFrame::onRebuildButton(wxCommandEvent&) {
    if (showMessage(wxString::FromUTF8(kRebuildWarning), wxString::FromUTF8("警告!"), wxOK | wxCENTRE, nullptr) != wxOK)
        return;
    rebuildButton_->Enable(false);
    // The same request as the main button's, but only the outcome counts here; the record in the
    // reply is not used.
    ApiClient::instance().send(std::make_shared<clip::request::zero_get>(),
                               [this, alive = life_.token()](std::shared_ptr<clip::response::base> reply, int code) {
                                   const RequestOutcome outcome = requestOutcome(reply, code);
                                   // Any reply of the service opens a wizard: without a record there is
                                   // nothing to destroy, so the first PIN is made instead.
                                   const bool answered = outcome.ok || outcome.kind == RequestFailure::ReplyCode;
                                   // No answer from the service gives 0 and an error message, 404
                                   // gives Create, and everything else gives Revert. A reply code
                                   // of 500, for example, still opens the Revert wizard.
                                   const int mode = !answered ? 0
                                                    : outcome.number == 404
                                                        ? static_cast<int>(PINWizard::PINMode::Create)
                                                        : static_cast<int>(PINWizard::PINMode::Revert);
                                   runWhileAlive(alive, [this, outcome, mode] {
                                       rebuildButton_->Enable(true);
                                       if (mode == 0) return showFailure(outcome);
                                       rebuild(mode);
                                   });
                               });
}

// Runs the wizard that onRebuildButton() chose. Create continues in createPin(), just as from the
// main button; Revert sends its own request, whose reply goes to onRebuildResult().
void E2EEFrame::rebuild(int mode) {
    auto* wizard = new PINWizard(this, static_cast<PINWizard::PINMode>(mode));
    wizard->Centre(wxBOTH);
    wizard->ShowWindowModal();
    if (wizard->isFinished() == 1) {
        const WizardTexts texts(*wizard);
        if (mode == static_cast<int>(PINWizard::PINMode::Create)) {
            createPin(texts.last);
        } else if (mode == static_cast<int>(PINWizard::PINMode::Revert)) {
            auto request = std::make_shared<clip::request::zero_revert>();
            // The last text is the new PIN, which protects the new key. The first is the account
            // password, which goes to the service as pwd.
            request->set_key_dict(E2EEManager::instance().createKey(texts.last));
            request->set_pwd(texts.first);
            auto* busy = new LoadingDialog(this);
            busy->start();
            ApiClient::instance().send(request, [this, busy](std::shared_ptr<clip::response::base> reply, int code) {
                onRebuildResult(std::move(reply), code, busy);
            });
        }
    }
    wizard->Destroy();
}

// Finishes a rebuild in a fixed order: commit the new key, reset the local store for it, update
// the window, start the push worker. After a failure only the window's part runs, and the old key
// and the store stay untouched.
void E2EEFrame::onRebuildResult(std::shared_ptr<clip::response::base> reply, int code, LoadingDialog* busy) {
    const RequestOutcome outcome = requestOutcome(reply, code);
    if (outcome.ok) {
        E2EEManager& keys = E2EEManager::instance();
        // Must come before keyHash() is read, since the store has to be reset for the new key and
        // not for the one it replaces.
        keys.commitKey();
        dbkeeper::reset_for_key(keys.keyHash());
    }
    runWhileAlive(life_.token(), [this, busy, outcome] {
        busy->stop();
        if (!outcome.ok) return showFailure(outcome);
        refreshStatus();
        showMessage(wxString::FromUTF8("成功销毁并重建保险箱!"));
    });
    // Started only once the key is committed and the store reset, so that the worker does not
    // begin with the state from before the rebuild. It does not depend on the window being alive.
    if (outcome.ok) PushWorker::instance().run();
}

void E2EEFrame::showSafeNumber(wxCommandEvent&) {
    E2EEManager& keys = E2EEManager::instance();
    // The hash is read at each click, so the number shown follows a rebuild or a key that was
    // dropped.
    const std::string number = keys.isReady() ? keys.keyHash() : std::string("(空)");
    showMessage(wxString::FromUTF8(number), wxString::FromUTF8("您的保险箱编号"), wxOK | wxCENTRE, nullptr);
}

void E2EEFrame::openHelp(wxCommandEvent&) {
    std::string address = SettingsStore::instance().getString(SettingKeys::init_datasafe);
    // The service's address may be anything; only a web page is opened.
    if (!isBrowserUrl(address)) address = kDefaultHelpUrl;
    openInBrowser(address);
}
