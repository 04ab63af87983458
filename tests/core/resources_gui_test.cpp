// The pictures compiled into the program, through the loaders the windows use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/animate.h>
#include <wx/generic/animate.h>
#include <wx/image.h>

#include "base/user_folders.h"
#include "core/embedded_resources.h"
#include "core/resource_loaders.h"

namespace fs = std::filesystem;

namespace {

// Loads the pictures built into the program through the wxWidgets loaders and checks their sizes,
// the pairing of normal and double-size files, and the empty results for unknown names. The names
// come from tables, and a failing check prints the name it was working on. wxWidgets cannot decode
// a picture format before its handler is registered, so the fixture registers them once ahead of
// its tests. The last two tests need no pictures and check where the desktop folder is found.
class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
};

// Every picture the windows, menus and the tray load, with its size in pixels.
struct Picture {
    // Relative to the image folder of the resources and with its ending: the loaders are given
    // "throbber.gif" for the resource "image/throbber.gif".
    const char* name;
    // Width and height alike, as the pictures in this table are square.
    int size;
};
const Picture kPictures[] = {
    {"64-mac-task.png", 64},    {"logo-nobg-64.png", 64},     {"frame_welcome_icon.png", 64}, {"text@2x.png", 64},
    {"search_file_64.png", 64}, {"plugin.png", 64},           {"plugin_list_icon.png", 32},   {"privacy-128.png", 128},
    {"safe-box-e2ee.png", 128}, {"safe-box-e2ee2x.png", 256},
};
// Names without an ending. The larger picture of a pair is the name with "2x.png" added, so "quit"
// has "quit2x.png".
const char* const kMenuPairs[] = {
    "delete",
    "file",
    "gmenu_alert",
    "gmenu_clear",
    "gmenu_lock",
    "gmenu_login",
    "gmenu_sync_all",
    "gmenu_sync_fast",
    "gmenu_traffic_green",
    "gmenu_traffic_red",
    "gmenu_traffic_yellow",
    "gmenu_update",
    "menu_plugin",
    "quit",
    "search",
    "setting",
    "submenu_fav",
    "submenu_paste",
    "submenu_paste_batch",
    "submenu_plugin",
    "submenu_save",
    "submenu_unfav",
    "submenu_unlock",
    "sync",
    "text",
};
const char* const kButtonPairs[] = {"icon_e2ee", "icon_e2ee_barcode", "icon_e2ee_help", "icon_e2ee_pin",
                                    "icon_e2ee_revert"};

}  // namespace

TEST_F(Resources, EveryPictureLoadsAtItsSize) {
    for (const Picture& p : kPictures) {
        const wxBitmap bitmap = loadBitmap(p.name);
        ASSERT_TRUE(bitmap.IsOk()) << p.name;
        EXPECT_EQ(bitmap.GetSize(), wxSize(p.size, p.size)) << p.name;
        EXPECT_TRUE(loadIcon(p.name).IsOk()) << p.name;
    }
    // Not square, so it does not fit the table; only its shape is checked.
    const wxBitmap welcome = loadBitmap("welcome.png");
    ASSERT_TRUE(welcome.IsOk());
    EXPECT_GT(welcome.GetWidth(), welcome.GetHeight());
}

TEST_F(Resources, PairsMakeBundlesOfNormalAndDoubleSize) {
    const auto check = [](const char* name, int size) {
        const wxBitmapBundle bundle = loadBitmapBundle(name);
        ASSERT_TRUE(bundle.IsOk()) << name;
        EXPECT_EQ(bundle.GetDefaultSize(), wxSize(size, size)) << name;
        const wxBitmap large = bundle.GetBitmap(wxSize(size * 2, size * 2));
        EXPECT_EQ(large.GetSize(), wxSize(size * 2, size * 2)) << name;
        // A bundle can also produce the double size by scaling the small picture up, so the size
        // alone does not show that the larger file exists. Loading it by name does.
        EXPECT_TRUE(loadBitmap(std::string(name) + "2x.png").IsOk()) << name;
    };
    for (const char* name : kMenuPairs) check(name, 16);
    for (const char* name : kButtonPairs) check(name, 24);
    check("safe-box-e2ee", 128);
}

TEST_F(Resources, DoubleSizeOfABundleIsItsOwnPicture) {
    // "text@2x.png" (64 pixels) is not the double size of "text": "text2x.png" is.
    const wxImage fromBundle = loadBitmapBundle("text").GetBitmap(wxSize(32, 32)).ConvertToImage();
    const wxImage own = loadBitmap("text2x.png").ConvertToImage();
    ASSERT_TRUE(fromBundle.IsOk());
    // Must hold before the raw bytes are compared, since the length used below is taken as given
    // for both pictures.
    ASSERT_EQ(fromBundle.GetSize(), own.GetSize());
    // 32 * 32 pixels of three bytes make 3072. The length is passed on because pixel data may
    // contain zero bytes and has no end mark.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fromBundle.GetData()), 32 * 32 * 3),
              std::string(reinterpret_cast<const char*>(own.GetData()), 32 * 32 * 3));
}

TEST_F(Resources, MissingNamesGiveEmptyResults) {
    // The last two would reach a picture if names were resolved like file paths or accepted with
    // their folder; the loaders must do neither.
    for (const char* name : {"missing.png", "", "../image/quit.png", "image/quit.png"}) {
        EXPECT_FALSE(loadBitmap(name).IsOk()) << name;
        EXPECT_FALSE(loadIcon(name).IsOk()) << name;
        const auto stream = loadResourceStream(name);
        // A missing name still gives a stream, one of length 0, so callers can use it without a
        // null check.
        ASSERT_TRUE(stream);
        EXPECT_EQ(stream->GetLength(), 0) << name;
    }
    EXPECT_FALSE(loadBitmapBundle("missing").GetBitmap(wxSize(16, 16)).IsOk());
    EXPECT_EQ(loadKeyResource("dsa_pub.pem"), "");
    // A sealed page is no picture, even by its full name.
    EXPECT_FALSE(loadBitmap("../web/index.html").IsOk());
}

TEST_F(Resources, TheThrobberStreamsWholeAndAnimates) {
    const auto stream = loadResourceStream("throbber.gif");
    const auto stored = plainResource("image/throbber.gif");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stream->GetLength(), static_cast<wxFileOffset>(stored->size()));

    // As the toolkit's animation control reads it, and frame by frame.
    wxAnimation native;
    ASSERT_TRUE(native.Load(*stream, wxANIMATION_TYPE_ANY));
    EXPECT_EQ(native.GetSize(), wxSize(48, 48));
    // The generic animation gives access to its single frames, which a native one need not do.
    wxAnimation frames = wxGenericAnimationCtrl::CreateCompatibleAnimation();
    // Opens a new stream, because the first load has already read the other one.
    ASSERT_TRUE(frames.Load(*loadResourceStream("throbber.gif"), wxANIMATION_TYPE_GIF));
    EXPECT_EQ(frames.GetFrameCount(), 12u);
    for (unsigned int i = 0; i < frames.GetFrameCount(); ++i) EXPECT_TRUE(frames.GetFrame(i).IsOk()) << i;
}

// The folders are read once per process; each case runs in its own.
TEST(DesktopFolder, InTheHomeFolder) {
    const fs::path home = std::getenv("HOME");
    // With no desktop entry configured, the path falls back to the Desktop folder under HOME.
    EXPECT_EQ(desktopPath(), home / "Desktop");
}

TEST(DesktopFolder, Configured) {
    const fs::path home = std::getenv("HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before desktopPath reads it. The folder must already exist, and a file of that
    // name in it is overwritten.
    std::ofstream(config / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    // The $HOME inside the quoted value has to be replaced by the home folder, not kept as text.
    EXPECT_EQ(desktopPath(), home / "Schreibtisch");
}
