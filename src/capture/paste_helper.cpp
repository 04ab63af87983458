/*
 * Remembers the active window, brings it back to the front and types the paste chord into whatever
 * then has the focus. rememberTarget has to run before a window of ours takes the focus, and
 * activateTarget before sendPaste, which does not look at the target itself. The choice of chord
 * is cached and read again when the settings announce a change.
 */
#include "capture/paste_helper.h"

#include <wx/utils.h>

#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/primary_selection.h"

namespace {

constexpr int kActivationTries = 11;
constexpr int kActivationPauseMs = 100;
constexpr auto kModifierWait = std::chrono::milliseconds(500);
// How long a pasted clip stays on PRIMARY after the paste key was typed: a
// target reads it at once, and a private clip does not linger there.
constexpr auto kPrimaryKept = std::chrono::seconds(5);

}  // namespace

PasteHelper& PasteHelper::instance() {
    static PasteHelper* helper = new PasteHelper();
    return *helper;
}

PasteHelper::PasteHelper() {
    loadPasteKey();
    NotificationCenter::instance().addObserver(this, NotificationNames::hotkey_paste_changed,
                                               [this](std::shared_ptr<void>) { loadPasteKey(); });
}

bool PasteHelper::shiftInsertChosen() {
    return SettingsStore::instance().getInt(SettingKeys::setting_hotkey_pastekey) != 0;
}

void PasteHelper::loadPasteKey() { useShiftInsert_ = shiftInsertChosen() ? 1 : 0; }

void PasteHelper::rememberTarget() { target_ = activeWindow(); }

NativeWindow PasteHelper::findAppWindow() { return topWindowOfOtherProgram(); }

bool PasteHelper::activateTarget() {
    const NativeWindow window = isUsableWindow(target_) ? target_ : findAppWindow();
    if (window == 0 || window == desktopWindow()) return false;
    if (window == activeWindow()) return true;
    for (int attempt = 0; attempt < kActivationTries; ++attempt) {
        // Each pass first sees what the request and pause before it achieved; the first pass has
        // nothing to check yet.
        if (attempt > 0 && activeWindow() == window) return true;
        requestActivation(window);
        wxMilliSleep(kActivationPauseMs);
    }
    // The last request is not checked again: true here means activation was asked for, not that it
    // was seen.
    return true;
}

void PasteHelper::sendPaste() {
    // A modifier still held from the hotkey would mix with the typed chord and make it another
    // shortcut.
    waitForModifiersReleased(kModifierWait);
    typePasteChord(useShiftInsert_ != 0);
    releasePrimaryAfter(kPrimaryKept);
}
