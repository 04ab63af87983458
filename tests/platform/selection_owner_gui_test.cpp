// The program's own selection owner as other programs meet it: each kind of
// content is served in every target it offers (text forms, image types, a
// file list, the clip's hash), an image larger than one request of the
// display arrives whole in parts, TIMESTAMP and MULTIPLE are answered, and
// taking the clipboard again while owning it never leaves it without an owner.
// Giving up touches only what the program still owns.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "base/image_utils.h"
#include "platform/selection_owner.h"
#include "support/event_loop.h"
#include "support/owner_watch.h"
#include "support/subprocess.h"
#include "support/temp_home.h"

namespace norvane::test {
namespace {

// What another program reads from the selection as `target`, this process's
// loop serving meanwhile.
std::string read(const std::string& selection, const std::string& target) {
    auto reader = std::async(std::launch::async, [selection, target] {
        return runCommand({"xclip", "-selection", selection, "-o", "-t", target}).out;
    });
    waitUntil([&] { return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return reader.get();
}

// A PNG of noise, which compresses badly: well above one request of the display.
std::string noisyPng(int side) {
    wxImage image(side, side);
    std::mt19937 random(7);
    unsigned char* pixels = image.GetData();
    for (int i = 0; i < side * side * 3; ++i) pixels[i] = static_cast<unsigned char>(random());
    return imageBytes(image, wxBITMAP_TYPE_PNG);
}

wxImage decoded(const std::string& bytes) {
    wxImage image;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    image.LoadFile(stream, wxBITMAP_TYPE_ANY);
    return image;
}

unsigned long ownerOf(const char* selection) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    return XGetSelectionOwner(x, XInternAtom(x, selection, False));
}

class SelectionOwner : public ::testing::Test {
protected:
    void SetUp() override { wxInitAllImageHandlers(); }
};

struct TargetCase {
    const char* name;
    SelectionContent::Kind kind;
    const char* text;      // the content (text), or nullptr for the test's image or file
    const char* target;    // what the other program asks for
    const char* expected;  // what it reads; nullptr: checked by the case itself
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

const TargetCase kTargets[] = {
    {"Utf8", SelectionContent::Kind::Text, "héllo 中文", "UTF8_STRING", "héllo 中文"},
    {"PlainUtf8", SelectionContent::Kind::Text, "héllo 中文", "text/plain;charset=utf-8", "héllo 中文"},
    {"LatinString", SelectionContent::Kind::Text, "héllo", "STRING", "h\xe9llo"},
    {"LatinText", SelectionContent::Kind::Text, "héllo", "TEXT", "h\xe9llo"},
    {"TextTargets", SelectionContent::Kind::Text, "héllo", "TARGETS", nullptr},
    {"ImagePng", SelectionContent::Kind::Image, nullptr, "image/png", nullptr},
    {"ImageBmp", SelectionContent::Kind::Image, nullptr, "image/bmp", nullptr},
    {"ImageHash", SelectionContent::Kind::Image, nullptr, "clip::hash", "0123456789abcdef0123456789abcdef"},
    {"Files", SelectionContent::Kind::Files, nullptr, "text/uri-list", nullptr},
};

class SelectionTargets : public SelectionOwner, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SelectionTargets, EachTargetIsServed) {
    const TargetCase& c = GetParam();
    SelectionContent content;
    content.kind = c.kind;
    const std::string png = noisyPng(400);
    if (c.kind == SelectionContent::Kind::Text) content.bytes = c.text;
    if (c.kind == SelectionContent::Kind::Image) {
        content.bytes = png;
        content.clipHash = "0123456789abcdef0123456789abcdef";
    }
    const std::filesystem::path file = std::filesystem::path(std::getenv("HOME")) / "a file.txt";
    if (c.kind == SelectionContent::Kind::Files) content.files = {file};
    ASSERT_TRUE(takeSelection(Selection::Clipboard, content));
    ASSERT_TRUE(ownsSelection(Selection::Clipboard));

    const std::string got = read("clipboard", c.target);
    if (c.expected != nullptr) {
        EXPECT_EQ(got, c.expected);
    } else if (std::string(c.target) == "TARGETS") {
        for (const char* target : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING", "STRING", "TEXT", "COMPOUND_TEXT",
                                   "text/plain;charset=utf-8", "text/plain"})
            EXPECT_NE(got.find(std::string(target) + "\n"), std::string::npos) << target << " not in\n" << got;
    } else if (std::string(c.target) == "image/png") {
        // Larger than one request: handed over in parts, and whole.
        ASSERT_GT(png.size(), 262144u);
        EXPECT_EQ(got.size(), png.size());
        EXPECT_TRUE(got == png) << "the image arrived changed";
    } else if (std::string(c.target) == "image/bmp") {
        const wxImage image = decoded(got);
        ASSERT_TRUE(image.IsOk()) << got.size() << " bytes";
        EXPECT_EQ(image.GetSize(), wxSize(400, 400));
    } else {
        EXPECT_EQ(got, "file://" + std::filesystem::path(std::getenv("HOME")).string() + "/a%20file.txt\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SelectionTargets, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// Several targets in one request, as clipboard managers ask: each answered,
// one that is not offered refused on its own. xclip cannot ask for MULTIPLE:
// the request is made on a connection of the test's own.
TEST_F(SelectionOwner, MultipleAnswersEachPair) {
    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, "several", {}, {}}));
    auto answer = std::async(std::launch::async, [] {
        std::vector<std::string> replies;
        Display* x = XOpenDisplay(nullptr);
        if (x == nullptr) return replies;
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        const auto atom = [&](const char* name) { return XInternAtom(x, name, False); };
        long pairs[] = {static_cast<long>(atom("UTF8_STRING")), static_cast<long>(atom("FIRST")),
                        static_cast<long>(atom("image/png")),   static_cast<long>(atom("SECOND")),
                        static_cast<long>(atom("TIMESTAMP")),   static_cast<long>(atom("THIRD"))};
        XChangeProperty(x, window, atom("PAIRS"), atom("ATOM_PAIR"), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(pairs), 6);
        XConvertSelection(x, atom("CLIPBOARD"), atom("MULTIPLE"), atom("PAIRS"), window, CurrentTime);
        XFlush(x);
        XEvent event;
        XIfEvent(
            x, &event, [](Display*, XEvent* e, XPointer) -> Bool { return e->type == SelectionNotify; }, nullptr);
        replies.push_back(event.xselection.property == atom("PAIRS") ? "answered" : "refused");
        for (const char* name : {"PAIRS", "FIRST", "SECOND", "THIRD"}) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            std::string reply = "<none>";
            if (XGetWindowProperty(x, window, atom(name), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                type != None) {
                if (std::string(name) == "PAIRS")
                    reply =
                        reinterpret_cast<long*>(data)[3] == static_cast<long>(None) ? "second refused" : "second kept";
                else if (format == 8)
                    reply = std::string(reinterpret_cast<char*>(data), count);
                else
                    reply = "items:" + std::to_string(count);
            }
            if (data != nullptr) XFree(data);
            replies.push_back(reply);
        }
        XCloseDisplay(x);
        return replies;
    });
    ASSERT_TRUE(waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), (std::vector<std::string>{"answered", "second refused", "several", "<none>", "items:1"}));
}

// A manager restores its saved text whenever the clipboard has no owner: a
// write over the program's own ownership must never leave it without one.
TEST_F(SelectionOwner, TakingAgainWhileOwningNeverLeavesTheClipboardWithoutOwner) {
    OwnerWatch watch;
    ASSERT_TRUE(watch.watching());
    const std::vector<SelectionContent> writes = {
        {SelectionContent::Kind::Text, "one", {}, {}},
        {SelectionContent::Kind::Image, noisyPng(40), {}, "0123456789abcdef0123456789abcdef"},
        {SelectionContent::Kind::Text, "two", {}, {}},
        {SelectionContent::Kind::Text, "three", {}, {}},
    };
    for (const SelectionContent& content : writes) {
        ASSERT_TRUE(takeSelection(Selection::Clipboard, content));
        if (content.kind == SelectionContent::Kind::Text) {
            EXPECT_EQ(read("clipboard", "UTF8_STRING"), content.bytes);
        } else {
            EXPECT_EQ(read("clipboard", "image/png"), content.bytes);
        }
    }
    ASSERT_TRUE(waitUntil([&] { return watch.owners().size() >= writes.size(); }));
    const std::vector<unsigned long> expected(writes.size(), selectionOwnerWindow());
    EXPECT_EQ(watch.owners(), expected);
}

// Another program's copy is never given up for it; the program's own
// selection is, and only the content offered when the delayed give-up was set.
TEST_F(SelectionOwner, GivingUpTouchesOnlyWhatTheProgramOwns) {
    ASSERT_TRUE(takeSelection(Selection::Primary, {SelectionContent::Kind::Text, "mine", {}, {}}));
    releaseSelectionAfter(Selection::Primary, std::chrono::milliseconds(200));
    ASSERT_TRUE(takeSelection(Selection::Primary, {SelectionContent::Kind::Text, "newer", {}, {}}));
    // Well past the first give-up: the newer content stays.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    waitUntil([&] { return std::chrono::steady_clock::now() >= until; });
    EXPECT_TRUE(ownsSelection(Selection::Primary));
    EXPECT_EQ(read("primary", "UTF8_STRING"), "newer");
    releaseSelectionAfter(Selection::Primary, std::chrono::milliseconds(200));
    EXPECT_TRUE(waitUntil([&] { return ownerOf("PRIMARY") == 0; }));

    ASSERT_TRUE(takeSelection(Selection::Clipboard, {SelectionContent::Kind::Text, "mine", {}, {}}));
    const auto file = std::filesystem::path(std::getenv("HOME")) / "other";
    { std::ofstream(file) << "another program's"; }
    Subprocess other({"xclip", "-selection", "clipboard", "-quiet", file.string()});
    ASSERT_TRUE(waitUntil([&] { return !ownsSelection(Selection::Clipboard) && ownerOf("CLIPBOARD") != 0; }));
    const unsigned long others = ownerOf("CLIPBOARD");
    releaseSelection(Selection::Clipboard);
    EXPECT_EQ(ownerOf("CLIPBOARD"), others);
    EXPECT_EQ(read("clipboard", "UTF8_STRING"), "another program's");
}

}  // namespace
}  // namespace norvane::test
