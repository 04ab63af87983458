// The real program pasting a clip chosen in the popup menu while another
// program's text is selected: terminals (xterm, and lxterminal on VTE) paste
// PRIMARY on Shift+Insert, the paste key when none is stored, so they receive
// the chosen clip, not the earlier selection; a GTK text view, which pastes
// CLIPBOARD, gets it with either key. With Ctrl+V chosen a terminal reads the
// key as its own (^V). The paste makes no row. An image clip pasted into
// xterm after a selection made there pastes nothing, and so does an xterm
// that reads its paste keys, or a middle click, once the program has given
// PRIMARY up: never the selection made there before. Menus are driven by keys
// only; screenshots of the menus and of the target go under the build folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <gtk/gtk.h>

#include "base/image_utils.h"
#include "base/utils.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "support/paste_target.h"
#include "support/program_keys.h"
#include "support/program_lock.h"
#include "support/program_profile.h"
#include "support/screen_image.h"
#include "support/subprocess.h"
#include "support/x_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using norvane::test::keys;
using norvane::test::openMenus;
using norvane::test::pumpEvents;
using norvane::test::runCommand;
using norvane::test::Subprocess;
using norvane::test::waitFor;

namespace {

constexpr char kChosen[] = "ls CHOSEN-CLIP";
constexpr char kNewer[] = "echo NEWER-CLIP";
constexpr char kSelected[] = "rm -rf OLD-SELECTION";
constexpr char kTargetTitle[] = "Paste target";
// A paste not stored within this long is taken as not stored (a capture
// reads 0.3 s after a change).
constexpr auto kStoreWindow = 3s;

enum class Target { Xterm, Lxterminal, GtkTextView };

// The paste key setting of a case that stores none.
constexpr int32_t kNotStored = SettingsStore::kMissingInt;

// How an xterm comes to paste after the program has given PRIMARY up.
enum class Late {
    none,
    keysReadLate,  // stopped before the paste keys, continued once PRIMARY has no owner
    middleClick,   // a middle click once PRIMARY has no owner
};

struct TerminalCase {
    const char* name;
    Target target;
    int32_t pasteKey;  // stored "setting::hotkey::pastekey", or kNotStored
    bool shiftInsert;  // the paste key typed
    Late late = Late::none;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

const TerminalCase kCases[] = {
    {"XtermByDefault", Target::Xterm, kNotStored, true},
    {"LxterminalByDefault", Target::Lxterminal, kNotStored, true},
    {"GtkTextViewByDefault", Target::GtkTextView, kNotStored, true},
    {"XtermShiftInsert", Target::Xterm, 1, true},
    {"LxterminalShiftInsert", Target::Lxterminal, 1, true},
    {"GtkTextViewShiftInsert", Target::GtkTextView, 1, true},
    {"GtkTextViewCtrlV", Target::GtkTextView, 0, false},
    {"XtermCtrlV", Target::Xterm, 0, false},
};

// What the target receives: the chosen clip, except a terminal given Ctrl+V,
// which passes the key on as the control character ^V.
std::string expectedReceived(const TerminalCase& c) {
    return !c.shiftInsert && c.target != Target::GtkTextView ? "\x16" : kChosen;
}

int64_t historyRows() {
    auto store = norvane::test::lookAtStore();
    int64_t n = -1;
    if (store) store->exec([&](sqlite::database& d) { d << "select count(*) from history;" >> n; });
    return n;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class TerminalPaste : public ::testing::TestWithParam<TerminalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(norvane::test::builtProgram()));
        display = std::make_unique<norvane::test::XDisplay>();
        ASSERT_TRUE(norvane::test::quietProfile());
        if (GetParam().pasteKey != kNotStored)
            SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, GetParam().pasteKey);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        home = std::getenv("HOME");
        running = norvane::test::startLoggedProgram();
        ASSERT_TRUE(running.running());
    }
    void TearDown() override {
        if (window != nullptr) gtk_widget_destroy(window);
        pumpEvents();
        norvane::test::quitProgramIfRunning(running);
    }

    // Copies with xclip until the program has stored the text, each copy in a
    // second of its own, so that the rows' times (in seconds) keep their order.
    void copyInItsOwnSecond(const std::string& text) {
        ASSERT_TRUE(waitFor([&] { return nowSeconds() > lastCopied; }));
        ASSERT_TRUE(norvane::test::copyUntilCaptured(text)) << text << " was never captured";
        lastCopied = nowSeconds();
    }

    // The target window, active. A terminal runs a shell line that writes
    // what it receives, byte by byte, to a file.
    void showTarget() {
        const Target target = GetParam().target;
        if (target == Target::GtkTextView) {
            window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(window), kTargetTitle);
            gtk_window_set_default_size(GTK_WINDOW(window), 420, 120);
            view = gtk_text_view_new();
            gtk_container_add(GTK_CONTAINER(window), view);
            gtk_widget_show_all(window);
            gtk_widget_grab_focus(view);
        } else {
            const fs::path script = home / "receive.sh";
            std::ofstream(script) << "#!/bin/sh\nstty -icanon\nexec cat > '" << (home / "received").string() << "'\n";
            fs::permissions(script, fs::perms::owner_all);
            if (target == Target::Xterm)
                terminal = Subprocess({"xterm", "-title", kTargetTitle, "-e", script.string()});
            else
                terminal = Subprocess({"lxterminal", "--no-remote", std::string("--title=") + kTargetTitle,
                                       "--geometry=60x8", "-e", script.string()});
        }
        ASSERT_TRUE(waitFor([&] {
            pumpEvents();
            if (norvane::test::active(kTargetTitle)) return true;
            if (const auto id = norvane::test::clientWindowId(kTargetTitle))
                runCommand({"xdotool", "windowactivate", std::to_string(*id)});
            return false;
        })) << "the target window did not become active";
        // The terminal's shell line has started once the file exists.
        if (target != Target::GtkTextView) {
            ASSERT_TRUE(waitFor([&] { return fs::exists(home / "received"); }));
        }
        // Where it is, for its picture (xterm names itself in WM_NAME only).
        const std::string id = runCommand({"xdotool", "getactivewindow"}).out;
        if (Display* d = XOpenDisplay(nullptr)) {
            XWindowAttributes a{};
            int x = 0, y = 0;
            Window child = 0;
            const Window active = std::strtoul(id.c_str(), nullptr, 10);
            if (XGetWindowAttributes(d, active, &a) &&
                XTranslateCoordinates(d, active, DefaultRootWindow(d), 0, 0, &x, &y, &child))
                placed = wxRect(x, y, a.width, a.height);
            XCloseDisplay(d);
        }
    }

    // `word` typed into the terminal, echoed on its first line, then selected
    // there with a double click: it owns PRIMARY with it.
    void selectInTheTerminal(const std::string& word) {
        norvane::test::type(word);
        ASSERT_TRUE(waitFor([&] { return received() == word; })) << received();
        runCommand({"xdotool", "mousemove", std::to_string(placed.x + 16), std::to_string(placed.y + 6), "click",
                    "--repeat", "2", "--delay", "80", "1"});
        ASSERT_TRUE(waitFor([&] {
            return runCommand({"xclip", "-selection", "primary", "-o"}).out == word;
        })) << "the word was not selected";
    }

    // Saves a picture of the target once it has stopped changing.
    void pictureOfTarget(const std::string& name) {
        norvane::test::saveScreenshot(norvane::test::settledPicture([&] { return std::optional<wxRect>(placed); }, 3,
                                                                    [](const wxImage&) { return true; }),
                                      name);
    }

    // What the target received so far.
    std::string received() {
        pumpEvents();
        if (view == nullptr) return readFile(home / "received");
        return norvane::test::textIn(view);
    }

    // Another program owns PRIMARY with `text`, as when the user selected it there.
    void selectElsewhere(const std::string& text) {
        const fs::path file = home / "selected";
        std::ofstream(file) << text;
        selection = Subprocess({"xclip", "-selection", "primary", "-quiet", file.string()});
        ASSERT_TRUE(waitFor([&] {
            pumpEvents();
            return runCommand({"xclip", "-selection", "primary", "-o"}).out == text;
        }));
    }

    // Opens the popup menu, the submenu of the clip at `accelerator` ("1" the
    // newest) and chooses its first entry, the paste; saves a picture of the submenu.
    void pasteFromMenu(const std::string& accelerator, const std::string& screenshot) {
        ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
        // Off the menu, the pointer selects nothing.
        runCommand({"xdotool", "mousemove", "5", "5"});
        keys(accelerator);
        std::vector<wxRect> menus;
        ASSERT_TRUE(waitFor([&] {
            pumpEvents();
            menus = openMenus();
            return menus.size() == 2;
        })) << "the clip's submenu was not shown";
        keys("Home");
        norvane::test::saveScreenshot(norvane::test::screenArea(menus.back()), screenshot);
        keys("Return");
        ASSERT_TRUE(waitFor([] { return openMenus().empty(); })) << "the menu stayed open";
    }

    std::unique_ptr<norvane::test::XDisplay> display;
    fs::path home;
    Subprocess running, terminal, selection;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    wxRect placed;
    int64_t lastCopied = 0;
};

TEST_P(TerminalPaste, TheChosenClipLandsAndNotTheEarlierSelection) {
    // The chosen clip is the older one: the clipboard holds the newer copy
    // until the program writes.
    copyInItsOwnSecond(kChosen);
    copyInItsOwnSecond(kNewer);
    if (HasFatalFailure()) return;
    ASSERT_EQ(historyRows(), 2);
    showTarget();
    if (HasFatalFailure()) return;
    selectElsewhere(kSelected);
    if (HasFatalFailure()) return;

    pasteFromMenu("2", std::string("terminal_paste_submenu_") + GetParam().name + ".png");
    if (HasFatalFailure()) return;

    EXPECT_TRUE(waitFor([&] { return received() == expectedReceived(GetParam()); }, 30s)) << "received: " << received();
    pictureOfTarget(std::string("terminal_paste_target_") + GetParam().name + ".png");
    EXPECT_EQ(received().find("OLD-SELECTION"), std::string::npos) << received();
    // Neither the paste nor the selection became a row.
    EXPECT_FALSE(waitFor([] { return norvane::test::programCaptured(kSelected); }, kStoreWindow));
    EXPECT_EQ(historyRows(), 2);
    // The Ctrl+V choice leaves PRIMARY to the other program.
    const std::string primary = runCommand({"xclip", "-selection", "primary", "-o"}).out;
    EXPECT_EQ(primary, GetParam().shiftInsert ? kChosen : kSelected);
}

INSTANTIATE_TEST_SUITE_P(Targets, TerminalPaste, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// xterm keeps what is selected in it in the first cut buffer as well, and
// pastes that when PRIMARY offers no text: an image clip pasted after a
// selection made in xterm must leave it nothing to paste.
class XtermImagePaste : public TerminalPaste {};

TEST_P(XtermImagePaste, AnImageClipPastesNothing) {
    copyInItsOwnSecond(kChosen);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return nowSeconds() > lastCopied; }));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage picture(24, 16);
    picture.SetRGB(wxRect(0, 0, 24, 16), 20, 90, 200);
    ASSERT_TRUE(norvane::test::copyUntil(imageBytes(picture, wxBITMAP_TYPE_PNG), "image/png", [] {
        return historyRows() == 2;
    })) << "the image was never captured";
    showTarget();
    if (HasFatalFailure()) return;

    selectInTheTerminal("oldword");
    if (HasFatalFailure()) return;

    // The image, then the text clip: the terminal takes the keys in order, so
    // whatever the image's paste gave would come before the text.
    pasteFromMenu("1", "terminal_paste_image_submenu.png");
    if (HasFatalFailure()) return;
    pasteFromMenu("2", "terminal_paste_text_submenu.png");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(waitFor([&] { return received() == std::string("oldword") + kChosen; }, 30s))
        << "received: " << received();
    pictureOfTarget("terminal_paste_after_image_xterm.png");
    EXPECT_EQ(historyRows(), 2);
}

const TerminalCase kXterm[] = {{"XtermShiftInsert", Target::Xterm, 1, true}};

INSTANTIATE_TEST_SUITE_P(Targets, XtermImagePaste, ::testing::ValuesIn(kXterm),
                         [](const auto& info) { return std::string(info.param.name); });

unsigned long primaryOwner() {
    const norvane::test::DisplayConnection connection;
    return connection ? XGetSelectionOwner(connection.get(), XInternAtom(connection.get(), "PRIMARY", False)) : 0;
}

// The first cut buffer, where xterm keeps what is selected in it too.
std::string cutBuffer() {
    const norvane::test::DisplayConnection connection;
    return connection ? norvane::test::firstCutBuffer(connection.get()) : "<no display>";
}

// xterm pastes the first cut buffer, where it keeps what was selected in it,
// when PRIMARY has no owner: a paste read after the program had given PRIMARY
// up (the terminal stopped or busy), or a middle click then, pasted that
// older selection, with the line end a shell runs when a line was selected.
class XtermLatePaste : public TerminalPaste {};

TEST_P(XtermLatePaste, PastesTheChosenClipOrNothingNeverTheOlderSelection) {
    copyInItsOwnSecond(kChosen);
    if (HasFatalFailure()) return;
    showTarget();
    if (HasFatalFailure()) return;
    // xterm keeps the selected word in the cut buffer too.
    selectInTheTerminal("oldword");
    if (HasFatalFailure()) return;
    ASSERT_EQ(cutBuffer(), "oldword");

    const pid_t xterm = terminal.pid();
    ASSERT_GT(xterm, 0);
    // The clip's paste from the menu, with the terminal stopped for the
    // keys' row: they wait in its queue.
    ASSERT_TRUE(norvane::test::openPopupMenu()) << "the popup menu was not shown";
    runCommand({"xdotool", "mousemove", "5", "5"});
    keys("1");
    ASSERT_TRUE(waitFor([] { return openMenus().size() == 2; })) << "the clip's submenu was not shown";
    keys("Home");
    const bool stopped = GetParam().late == Late::keysReadLate;
    if (stopped) {
        ASSERT_EQ(::kill(xterm, SIGSTOP), 0);
    }
    keys("Return");
    ASSERT_TRUE(waitFor([] { return openMenus().empty(); })) << "the menu stayed open";
    if (!stopped) {
        ASSERT_TRUE(waitFor([&] { return received() == std::string("oldword") + kChosen; }, 30s)) << received();
    }
    // Some seconds after the keys the program gives PRIMARY up.
    const bool givenUp = waitFor([] { return primaryOwner() == 0; }, 60s);
    if (stopped) ::kill(xterm, SIGCONT);
    ASSERT_TRUE(givenUp) << "PRIMARY was not given up";
    if (!stopped) {
        runCommand(
            {"xdotool", "mousemove", std::to_string(placed.x + 60), std::to_string(placed.y + 30), "click", "2"});
    }
    // A letter typed after the paste shows that the terminal has read its keys.
    norvane::test::type("z");
    ASSERT_TRUE(waitFor([&] { return received().find('z') != std::string::npos; }, 60s)) << received();
    // What the terminal then pastes follows at once: the older selection comes again.
    EXPECT_FALSE(waitFor([&] { return received().find("oldword", 1) != std::string::npos; }, 5s))
        << "the older selection was pasted: " << received();
    std::string pasted = received();
    pasted.erase(pasted.find('z'), 1);
    EXPECT_TRUE(pasted == "oldword" || pasted == std::string("oldword") + kChosen) << pasted;
    pictureOfTarget(std::string("terminal_paste_late_") + GetParam().name + ".png");
}

const TerminalCase kLateXterm[] = {
    {"KeysReadLate", Target::Xterm, kNotStored, true, Late::keysReadLate},
    {"MiddleClickLate", Target::Xterm, kNotStored, true, Late::middleClick},
};

INSTANTIATE_TEST_SUITE_P(Targets, XtermLatePaste, ::testing::ValuesIn(kLateXterm),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
