// With the paste key Shift+Insert, which terminals answer with the PRIMARY
// selection, every write of a paste (a stored text, image or file clip, a
// composed text) puts its content on PRIMARY as well; with Ctrl+V, and for a
// clip that arrived from another device, PRIMARY keeps what another program
// selected. Every write that sets PRIMARY leaves xterm's fallback, the first
// cut buffer, empty. PRIMARY never becomes a clip, and an outside copy right after the
// write is still stored. What a paste put on PRIMARY is given up a few
// seconds after the paste key was typed, and is there for a target that
// reads it a second after; a private clip no longer serves there ten seconds
// after, beside Xfce's clipboard manager too, which puts back what it read
// of a selection that loses its owner.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <wx/mstream.h>

#include "base/image_utils.h"
#include "capture/capture_test_support.h"
#include "capture/paste_helper.h"
#include "capture/sensitive_keyword_manager.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/clipboard_keeper.h"
#include "support/x_display.h"

using namespace norvane::test;

namespace {

constexpr char kSelected[] = "selected elsewhere";

enum class Road { StoredText, ComposedText, StoredImage, StoredFile, Arrival };

struct PrimaryCase {
    const char* name;
    Road road;
    bool shiftInsert;
    // The target PRIMARY then offers the written content as; nullptr: it
    // still holds the other program's selection.
    const char* target;
};

void PrintTo(const PrimaryCase& c, std::ostream* os) { *os << c.name; }

const PrimaryCase kCases[] = {
    {"StoredTextShiftInsert", Road::StoredText, true, "UTF8_STRING"},
    {"ComposedTextShiftInsert", Road::ComposedText, true, "UTF8_STRING"},
    {"StoredImageShiftInsert", Road::StoredImage, true, "image/png"},
    {"StoredFileShiftInsert", Road::StoredFile, true, "text/uri-list"},
    {"StoredTextCtrlV", Road::StoredText, false, nullptr},
    {"ComposedTextCtrlV", Road::ComposedText, false, nullptr},
    {"StoredImageCtrlV", Road::StoredImage, false, nullptr},
    {"ArrivalShiftInsert", Road::Arrival, true, nullptr},
};

class PrimaryTest : public ClipboardTest {
protected:
    static Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
    // The first cut buffer, which xterm pastes when PRIMARY offers no text.
    static std::string cutBuffer() { return firstCutBuffer(xDisplay()); }

    // Another program owns PRIMARY with `text`, as when the user selected it
    // there; xterm keeps a selection in the first cut buffer too.
    void selectElsewhere(const std::string& text) {
        XStoreBytes(xDisplay(), text.data(), static_cast<int>(text.size()));
        const auto file = folder / "selected";
        writeBytes(file, text);
        owners.push_back(std::make_unique<Subprocess>(
            std::vector<std::string>{"xclip", "-selection", "primary", "-quiet", file.string()}));
        ASSERT_TRUE(waitUntil([&] { return primary("UTF8_STRING") == text; }));
    }
};

class PrimaryOnPaste : public PrimaryTest, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(PrimaryOnPaste, OnlyAPasteWithShiftInsertSetsPrimary) {
    const PrimaryCase& c = GetParam();
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, c.shiftInsert ? 1 : 0);
    PasteHelper::instance().loadPasteKey();

    // The clip the road writes, stored by a capture.
    std::string expected;
    switch (c.road) {
        case Road::StoredText:
        case Road::Arrival:
        case Road::ComposedText: copy(expected = "chosen text"); break;
        case Road::StoredImage: {
            wxImage image(24, 16);
            image.SetRGB(wxRect(0, 0, 24, 16), 20, 90, 200);
            copy(imageBytes(image, wxBITMAP_TYPE_PNG), "image/png");
            break;
        }
        case Road::StoredFile: {
            const auto file = folder / "notes.txt";
            writeBytes(file, "file body");
            copy("file://" + file.string() + "\r\n", "text/uri-list");
            expected = "Library/previews/notes.txt";
            break;
        }
    }
    const clipobj clip = dbkeeper::latest_clip();
    ASSERT_FALSE(clip.invalid());
    selectElsewhere(kSelected);
    ASSERT_TRUE(allChangesHandled());
    const int64_t before = rows();

    switch (c.road) {
        case Road::ComposedText: manager->setText(expected); break;
        case Road::Arrival: manager->applyIncomingClip(clip.file_hash); break;
        default: manager->setClipboard(clip); break;
    }
    ASSERT_TRUE(allChangesHandled());

    const bool leavesNoText = c.target != nullptr && (c.road == Road::StoredImage || c.road == Road::StoredFile);
    EXPECT_EQ(cutBuffer(), c.target != nullptr ? "" : kSelected);
    if (c.target == nullptr) {
        EXPECT_EQ(primary("UTF8_STRING"), kSelected);
    } else {
        const std::string offered = primary(c.target);
        if (c.road == Road::StoredImage) {
            wxImage image;
            wxMemoryInputStream stream(offered.data(), offered.size());
            EXPECT_TRUE(image.LoadFile(stream, wxBITMAP_TYPE_PNG));
            EXPECT_EQ(image.GetSize(), wxSize(24, 16));
        } else if (c.road == Road::StoredFile) {
            EXPECT_NE(offered.find(expected), std::string::npos) << offered;
        } else {
            EXPECT_EQ(offered, expected);
        }
        // A terminal asks for text: the earlier selection is gone.
        if (leavesNoText) {
            EXPECT_EQ(primary("UTF8_STRING"), "");
        }
    }
    // Neither selection became a clip; the clipboard's own rule is unchanged.
    EXPECT_EQ(rows(), before);
    copy("copied right after");
    ASSERT_TRUE(captured(md5Hex("copied right after")));
    EXPECT_EQ(rows(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, PrimaryOnPaste, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A private clip stayed on PRIMARY until another program selected something,
// for the middle button and any later paste. Given up, it came back within a
// second beside Xfce's clipboard manager, which had read it there.
struct ManagerCase {
    const char* name;
    bool xfce;  // Xfce's clipboard manager runs beside the program
};
void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class PrivateClipOnPrimary : public PrimaryTest, public ::testing::WithParamInterface<ManagerCase> {
protected:
    // `text` selected in a window of this process, as in another program,
    // through GTK's PRIMARY; each request for it is counted.
    void selectHere(const std::string& text) {
        selected = text;
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, 0);
        gint count = 0;
        GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        ASSERT_TRUE(gtk_clipboard_set_with_data(
            gtk_clipboard_get(GDK_SELECTION_PRIMARY), targets, static_cast<guint>(count),
            [](GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
                auto* test = static_cast<PrivateClipOnPrimary*>(self);
                ++test->reads;
                gtk_selection_data_set_text(data, test->selected.c_str(), static_cast<gint>(test->selected.size()));
            },
            [](GtkClipboard*, gpointer) {}, this));
        gtk_target_table_free(targets, count);
    }

    std::string selected;
    int reads = 0;
};

TEST_P(PrivateClipOnPrimary, IsThereForATargetASecondAfterTheKeystrokeAndGoneTenSecondsAfter) {
    std::unique_ptr<XfceClipboardManager> xfce;
    if (GetParam().xfce) {
        xfce = std::make_unique<XfceClipboardManager>();
        ASSERT_NE(xfce->window(), 0u) << "xfce4-clipman did not start";
    }
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 1);
    PasteHelper::instance().loadPasteKey();
    // Private: its text holds a keyword of the user's.
    SensitiveKeywordManager::instance().setUserKeywords({"secret-word"});
    copy("a pasted clip secret-word");
    const clipobj clip = dbkeeper::latest_clip();
    ASSERT_FALSE(clip.invalid());
    ASSERT_TRUE(clip.secert) << "the clip is not private";
    // Selected before, long enough for a manager to have read it: it would
    // put it back once PRIMARY had no owner.
    selectHere(kSelected);
    if (HasFatalFailure()) return;
    if (xfce) {
        ASSERT_TRUE(waitUntil([&] { return reads > 0; })) << "the manager did not read the selection";
    }
    manager->setClipboard(clip);
    // A target's connection, open before the keystroke, asks for PRIMARY a
    // second after it, as a terminal answering the keys late would.
    Display* target = XOpenDisplay(nullptr);
    ASSERT_NE(target, nullptr);
    const Window requestor = XCreateSimpleWindow(target, DefaultRootWindow(target), 0, 0, 1, 1, 0, 0, 0);
    XSync(target, False);
    // Nothing is focused on the test display: the keystroke reaches no window.
    PasteHelper::instance().sendPaste();
    const auto typed = std::chrono::steady_clock::now();
    auto reply = std::async(std::launch::async, [target, requestor] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Atom property = XInternAtom(target, "READ", False);
        XConvertSelection(target, XA_PRIMARY, XInternAtom(target, "UTF8_STRING", False), property, requestor,
                          CurrentTime);
        XEvent event;
        XIfEvent(
            target, &event, [](Display*, XEvent* e, XPointer) -> Bool { return e->type == SelectionNotify; }, nullptr);
        std::string text = "<refused>";
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (event.xselection.property != None &&
            XGetWindowProperty(target, requestor, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr)
            text.assign(reinterpret_cast<char*>(data), count);
        if (data != nullptr) XFree(data);
        return text;
    });
    ASSERT_TRUE(waitUntil([&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(reply.get(), "a pasted clip secret-word") << "a target reading PRIMARY a second after the keystroke";
    XCloseDisplay(target);
    // Ten seconds after the keystroke, as a middle click then.
    const auto later = typed + std::chrono::seconds(10);
    waitUntil([&] { return std::chrono::steady_clock::now() >= later; }, std::chrono::seconds(11));
    // The give-up due 5 s after the keystroke may run late on a busy machine:
    // a clip still there is read again for a while, and one that a manager
    // put back stays.
    std::string then;
    waitUntil(
        [&] {
            then = primary("UTF8_STRING");
            return then != "a pasted clip secret-word";
        },
        std::chrono::seconds(20));
    EXPECT_NE(then, "a pasted clip secret-word") << "the clip stayed on PRIMARY";
    EXPECT_NE(then, kSelected) << "the older selection came back on PRIMARY";
    // The clipboard keeps it.
    EXPECT_EQ(paste("UTF8_STRING"), "a pasted clip secret-word");
}

const ManagerCase kManagers[] = {{"WithoutAManager", false}, {"BesideXfceClipboardManager", true}};

INSTANTIATE_TEST_SUITE_P(Managers, PrivateClipOnPrimary, ::testing::ValuesIn(kManagers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
