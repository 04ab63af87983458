// The program's own owner of the CLIPBOARD and PRIMARY selections: one hidden
// window of its own, neither the toolkit's clipboard widget nor GTK's, that
// takes a selection with the server's time and serves what it offers there
// in every target the program gives that kind (TARGETS, TIMESTAMP and
// MULTIPLE too), handing data larger than one request of the display over in
// parts (INCR). Taking a selection it already owns replaces the content with
// no moment without an owner, so a clipboard manager never sees the
// clipboard empty in between. GUI thread only; nothing here runs a nested loop.
//
// What requestors cost is bounded. Every transfer of one content in one
// target hands over the same bytes: the content's own, or a conversion made
// once and kept while some transfer still uses it; one request converts each
// target it names once. A transfer in parts ends when it is done, when
// another program takes the selection or the program offers new content
// there (a release by the program lets it finish), when the requestor's
// window is destroyed (its client exiting too), and after 30 s without
// progress. A MULTIPLE request of more than 64 pairs is refused unread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/x_windows.h"

enum class Selection { Clipboard, Primary };

struct SelectionContent {
    enum class Kind { Text, Image, Files };
    Kind kind = Kind::Text;
    // UTF-8 text, or an encoded image (any format GdkPixbuf reads; image/png
    // is served as it is when it is PNG, every other image type converted
    // when a program asks for it).
    std::string bytes;
    std::vector<std::filesystem::path> files;
    // Offered as the private "clip::hash" target when not empty: the file
    // hash of the stored clip the content is.
    std::string clipHash;
    // A private clip: offered with the x-kde-passwordManagerHint target
    // holding "secret", the mark by which clipboard managers and sharing
    // tools leave a password manager's copies alone. Its data is not handed
    // to the desktop's clipboard manager (the client owning
    // CLIPBOARD_MANAGER), which keeps what it reads and puts it back on a
    // selection left without owner.
    bool secret = false;
};

// Makes the owner window the owner of `selection`, offering `content`: text
// as UTF8_STRING, COMPOUND_TEXT, TEXT, STRING, text/plain;charset=utf-8 and
// text/plain; an image as image/png and every other image type GdkPixbuf
// writes; files as text/uri-list. False, and the selection left to its
// owner, when the content offers nothing (no text, no files) or the display
// refused the ownership.
bool takeSelection(Selection selection, SelectionContent content);

// Whether the owner window owns `selection` now, as the display says.
bool ownsSelection(Selection selection);

// Gives `selection` up when the owner window owns it, with the time it took
// it: an owner that took it since keeps it. Nothing else is touched.
void releaseSelection(Selection selection);

// Gives up, `delay` from now, the content the owner window offers on
// `selection` at this call, if it still owns that content then; a content
// offered meanwhile stays. A private content is withdrawn instead: the
// window keeps the selection and offers nothing, so that no clipboard
// manager answers a selection without owner by putting back what it read
// there before.
void releaseSelectionAfter(Selection selection, std::chrono::milliseconds delay);

// The owner window's X window; 0 before the first take or without an X display.
NativeWindow selectionOwnerWindow();

// The transfers in parts one client of the display (the maker of the
// requestor's window, as X-Resource tells; the window itself where the
// display cannot say) may have under way; starting one more ends the
// client's oldest. Generous: a clipboard manager keeping an image asks for
// about twenty targets at once.
constexpr size_t kSelectionTransfersPerClient = 64;

// The transfers in parts under way now, to every requestor.
size_t selectionTransfersUnderWay();

// How long a transfer in parts may make no progress before it ends (30 s);
// tests shorten it.
void setSelectionTransferStall(std::chrono::milliseconds stall);
