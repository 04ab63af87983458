/*
 * Builds menu entries that carry their action's data and finds them again by id. An item is
 * completed before it is appended, and the lookup tells clip items from plain entries by their
 * dynamic type.
 */
#include "menu/clip_menu.h"

#include "platform/popup_menus.h"

ClipMenu::ClipMenu() : wxMenu(wxString(), 0) {}

ClipMenu::~ClipMenu() = default;

ClipMenuItem::ClipMenuItem(const wxString& label)
    : wxMenuItem(nullptr, wxID_ANY, toolkitMenuLabel(label), wxString(), wxITEM_NORMAL, nullptr) {}

ClipMenuItem::ClipMenuItem(const wxString& label, std::string extra_) : ClipMenuItem(label) {
    // Assigned in the body because a delegating constructor cannot initialise members as well.
    extra = std::move(extra_);
}

ClipMenuItem::~ClipMenuItem() = default;

ClipMenuItem* ClipMenuItem::create(wxMenu* menu, const wxString& label, int kind, const std::string& extra,
                                   const wxBitmapBundle& bitmap) {
    auto* item = new ClipMenuItem(label, extra);
    item->setKind(kind);
    if (bitmap.IsOk()) item->SetBitmap(bitmap);
    menu->Append(item);
    return item;
}

ClipMenuItem* ClipMenuItem::find(wxMenu* menu, int id) {
    if (menu == nullptr) return nullptr;
    return dynamic_cast<ClipMenuItem*>(menu->FindItem(id));
}
