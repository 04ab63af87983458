/*
 * Offers a hotkey as three drop-downs filled from three stored settings and writes the user's
 * picks back. Entry 0 of each list is "无", so index 0 means none throughout and is stored as
 * kDisabled. A change event enters onChoice, which first adjusts the other drop-downs and then
 * either queues save() on the owner window or calls disable() directly; both end by posting the
 * kind's notification. bind() must run before events can be handled, because the queued save goes
 * through owner_.
 */
#include "ui/settings/hotkey_choices.h"

#include <wx/choice.h>

#include "core/notification_center.h"
#include "core/notification_names.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"

namespace {

constexpr const char* kNone = "无";

std::vector<std::string> letters() {
    std::vector<std::string> keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys.emplace_back(1, c);
    return keys;
}

wxChoice* makeChoice(wxWindow* parent, const std::vector<std::string>& items) {
    auto* choice = new wxChoice(parent, wxID_ANY);
    // Has to be the first entry: showsNone and the SetSelection(0) calls rely on index 0.
    choice->Append(wxString::FromUTF8(kNone));
    for (const std::string& item : items) choice->Append(wxString::FromUTF8(item));
    return choice;
}

// A choice without a selection reports wxNOT_FOUND, which is -1, and so does not count as none.
bool showsNone(const wxChoice* choice) { return choice->GetSelection() == 0; }

void select(wxChoice* choice, const std::string& text) {
    // A text the choice does not offer leaves it as it is.
    choice->SetStringSelection(wxString::FromUTF8(text));
}

}  // namespace

const HotkeyKind& menuHotkeyKind() {
    // Built on the first call and kept until the program ends, so a HotkeyChoices can hold it by
    // reference.
    static const HotkeyKind kind{SettingKeys::setting_hotkey_major,
                                 SettingKeys::setting_hotkey_minor,
                                 SettingKeys::setting_hotkey_key,
                                 letters(),
                                 "V",
                                 NotificationNames::hotkey_gmenu_changed};
    return kind;
}

const HotkeyKind& searchHotkeyKind() {
    static const HotkeyKind kind{SettingKeys::member_hotkey_major,
                                 SettingKeys::member_hotkey_minor,
                                 SettingKeys::member_hotkey_key,
                                 [] {
                                     auto keys = letters();
                                     keys.emplace_back("/");
                                     return keys;
                                 }(),
                                 "/",
                                 NotificationNames::hotkey_search_changed};
    return kind;
}

HotkeyChoices::HotkeyChoices(wxWindow* parent, const HotkeyKind& kind)
    : kind_(kind),
      major_(makeChoice(parent, {"Shift", "Ctrl"})),
      minor_(makeChoice(parent, {"Alt", "Ctrl"})),
      key_(makeChoice(parent, kind.keys)) {}

void HotkeyChoices::load() {
    auto& settings = SettingsStore::instance();
    const std::string major = settings.getString(kind_.majorSetting);
    const std::string minor = settings.getString(kind_.minorSetting);
    const std::string key = settings.getString(kind_.keySetting);
    // One empty value is enough to show the whole default: "Ctrl", "" and "K" appear as
    // Shift+Alt+V in the menu's editor.
    if (major.empty() || minor.empty() || key.empty()) {
        select(major_, "Shift");
        select(minor_, "Alt");
        select(key_, kind_.defaultKey);
        return;
    }
    // The key decides for all three: a disabled key shows "无" everywhere, whatever modifiers are
    // stored beside it.
    if (key == kDisabled) {
        major_->SetSelection(0);
        minor_->SetSelection(0);
        key_->SetSelection(0);
        return;
    }
    select(key_, key);
    // "Disable" is no entry of the lists, so select() would not find it; it has to be turned into
    // index 0 here.
    if (major == kDisabled)
        major_->SetSelection(0);
    else
        select(major_, major);
    if (minor == kDisabled)
        minor_->SetSelection(0);
    else
        select(minor_, minor);
}

void HotkeyChoices::store(const char* setting, wxChoice* choice) {
    const std::string text = showsNone(choice) ? kDisabled : choice->GetStringSelection().utf8_string();
    SettingsStore::instance().setString(setting, text);
}

void HotkeyChoices::save() {
    // A queued save may run after the key was set back to "无". Returning here keeps it from
    // overwriting what disable() has stored.
    if (showsNone(key_)) return;
    SettingsStore::instance().setString(kind_.keySetting, key_->GetStringSelection().utf8_string());
    store(kind_.majorSetting, major_);
    store(kind_.minorSetting, minor_);
    // Posted after the three writes, so that an observer reading the settings finds a complete
    // hotkey.
    NotificationCenter::instance().post(kind_.changed);
}

void HotkeyChoices::disable() {
    auto& settings = SettingsStore::instance();
    settings.setString(kind_.majorSetting, kDisabled);
    settings.setString(kind_.minorSetting, kDisabled);
    settings.setString(kind_.keySetting, kDisabled);
    NotificationCenter::instance().post(kind_.changed);
}

void HotkeyChoices::bind(wxWindow* owner) {
    owner_ = owner;
    for (wxChoice* choice : {major_, minor_, key_}) choice->Bind(wxEVT_CHOICE, &HotkeyChoices::onChoice, this);
}

void HotkeyChoices::onChoice(wxCommandEvent& event) {
    event.Skip();
    // The save reads the choices once this handler's own changes are in place.
    auto saveLater = [this] { owner_->CallAfter([this] { save(); }); };
    wxChoice* changed = dynamic_cast<wxChoice*>(event.GetEventObject());
    if (changed == key_) {
        if (!showsNone(key_)) return saveLater();
        // SetSelection sends no wxEVT_CHOICE, so these changes do not enter this handler again.
        major_->SetSelection(0);
        minor_->SetSelection(0);
        return disable();
    }
    if (changed != major_ && changed != minor_) return;
    wxChoice* other = changed == major_ ? minor_ : major_;
    if (!showsNone(changed)) {
        // Only "Ctrl" is on both lists: the two modifiers are never the same.
        if (other->GetStringSelection() == changed->GetStringSelection()) other->SetSelection(0);
        // Without a key, save() would return at once. From three times "无", picking "Ctrl" in the
        // menu's editor therefore gives Ctrl+V.
        if (showsNone(key_)) select(key_, kind_.defaultKey);
        return saveLater();
    }
    // Clearing the last modifier switches the hotkey off and clears the key with it.
    if (showsNone(other)) {
        key_->SetSelection(0);
        disable();
    }
}
