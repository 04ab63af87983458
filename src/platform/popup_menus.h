// Popup menus shown by a window that is never mapped, and their access keys:
// an item whose label ends in "\t&" and a character shows that character in
// its shortcut column, and typing it while the menu is open picks the item (a
// submenu opens with its first item selected).
#pragma once

#include <functional>

class wxMenu;
class wxMenuItem;
class wxString;
class wxWindow;

// GUI thread: gives the top-level window its native window without mapping
// it, so that menus can be popped up for it.
void realizeWithoutShowing(wxWindow* window);

// GUI thread: pops the menu up for the top-level window `owner` (mapped or
// not) with its corner at the pointer, on the pointer's monitor, flipped or
// slid only as far as it takes to stay wholly on that monitor, and returns
// once the menu has closed, the toolkit having sent its menu events; false
// when it could not be shown. For the owner's popup call (its DoPopupMenu),
// in place of the toolkit's own placement, which holds the menu within the
// first monitor's size and so, on another monitor, far from the pointer.
// A button still held as the menu opens (the click that asked for it) is
// released without closing the menu unless it is released on an entry,
// which it then chooses.
bool popUpAtPointer(wxWindow* owner, wxMenu* menu);

// Whether the menu is popped up (its window mapped) at this moment.
bool isMenuShown(wxMenu* menu);

// GUI thread: before a popup of a menu that is not shown, drops the native
// window its earlier popup left, so that the menu is measured and placed
// anew. Kept, that window holds the earlier popup's top edge and height: a
// menu that grew meanwhile, popped up near the bottom of the screen, comes up
// cut short with scroll arrows although the screen has room above.
void placeMenuAnew(wxMenu* menu);

// GUI thread: `build` fills the submenu of an appended item once, just before
// the submenu first opens (or when buildPendingMenu asks for it), so that a
// submenu nobody opens costs little. The builder is dropped with the submenu.
void buildWhenOpened(wxMenuItem* item, std::function<void(wxMenu*)> build);
// Runs the menu's pending builder now; nothing when it has none left.
void buildPendingMenu(wxMenu* menu);

// GUI thread: typing an access key in the open menu picks its item.
void enableAccessKeys(wxMenu* menu);

// GUI thread: every item of the menu that has a bitmap draws it, whatever the
// desktop's setting for pictures in menus (which GTK 3 leaves off): the items
// it holds, those appended to it later, and those of its submenus, also of
// submenus appended later and of those filled when they open. Once per menu.
void showMenuBitmaps(wxMenu* menu);

// GUI thread: `act` runs whenever the appended item is chosen, also while a
// modal dialog is open, when the toolkit drops the choices of every menu
// that is not a dialog's. The toolkit's own menu event for the choice may
// run too, so `act` must be one that a second run leaves as it is.
void whenChosenOverDialogsToo(wxMenuItem* item, std::function<void()> act);

// GUI thread: takes off the shortcuts the toolkit put on an appended item of
// its own accord (the stock shortcut of a stock id, such as Ctrl+Q for quit),
// so that its shortcut column stays empty. For items whose label has no "\t".
void dropStockShortcut(wxMenuItem* item);

// The toolkit keeps only accelerators it can parse, so a label ending in
// "\t&" and a character is given to it ending in "\t" and the character,
// which it shows in the shortcut column.
wxString toolkitMenuLabel(const wxString& label);
// The item's label as it was made: a final "\t" and one character read back
// as "\t&" and that character (letters upper-case).
wxString madeMenuLabel(const wxMenuItem* item);
// The access key of an item: the character of its final "\t&c"; 0 when none.
wchar_t accessKeyOf(const wxMenuItem* item);
