// The program's own clipboard writes are not captured, however many owner
// changes the toolkit makes of one write and whether or not a clipboard
// manager takes the clipboard over after each; every other change is, copies
// in the program's own windows and copies right after a write included.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "capture/capture_test_support.h"
#include "support/clipboard_keeper.h"

using namespace norvane::test;

namespace {

struct Step {
    enum Kind {
        OutsideCopy,   // an outside program copies the text
        PasteClip,     // the program puts the stored clip of the text on the clipboard
        ComposedText,  // the program puts a composed text on the clipboard (batch paste, plugin result)
        FieldCopy,     // the text is copied in a text field of the program's own
    } kind;
    std::string text;
};

struct OwnWritesCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> stored;  // the texts the history then holds
};

void PrintTo(const OwnWritesCase& c, std::ostream* os) { *os << c.name; }

const OwnWritesCase kCases[] = {
    {"BatchPasteAfterAPaste",
     {{Step::OutsideCopy, "first"},
      {Step::OutsideCopy, "second"},
      {Step::OutsideCopy, "third"},
      {Step::PasteClip, "third"},
      {Step::ComposedText, "first\nsecond\nthird"}},
     {"first", "second", "third"}},
    {"PluginResultAfterAPaste",
     {{Step::OutsideCopy, "make me loud"}, {Step::PasteClip, "make me loud"}, {Step::ComposedText, "MAKE ME LOUD"}},
     {"make me loud"}},
    {"ComposedTextsInARow",
     {{Step::OutsideCopy, "outside"}, {Step::ComposedText, "one"}, {Step::ComposedText, "two"}},
     {"outside"}},
    {"OutsideCopyRightAfterAWrite",
     {{Step::OutsideCopy, "outside"},
      {Step::ComposedText, "one"},
      {Step::ComposedText, "two"},
      {Step::OutsideCopy, "right after"}},
     {"outside", "right after"}},
    {"CopyInAFieldAfterAWrite",
     {{Step::OutsideCopy, "outside"}, {Step::ComposedText, "one"}, {Step::FieldCopy, "typed in a field"}},
     {"outside", "typed in a field"}},
    {"WriteAfterACopyInAField",
     {{Step::FieldCopy, "typed in a field"}, {Step::ComposedText, "one"}, {Step::ComposedText, "two"}},
     {"typed in a field"}},
};

class OwnWrites : public ClipboardTest, public ::testing::WithParamInterface<std::tuple<OwnWritesCase, bool>> {
protected:
    void run(const Step& step) {
        switch (step.kind) {
            case Step::OutsideCopy: copy(step.text); break;
            case Step::PasteClip: {
                clipobj clip;
                clip.file_hash = md5Hex(step.text);
                ASSERT_TRUE(dbkeeper::fetch(clip).present()) << step.text;
                manager->setClipboard(clip);
                break;
            }
            case Step::ComposedText: manager->setText(step.text); break;
            case Step::FieldCopy:
                // Through GTK's own clipboard, as a text field or a web page of the program copies.
                gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), step.text.c_str(), -1);
                break;
        }
        ASSERT_TRUE(allChangesHandled());
        EXPECT_EQ(paste("UTF8_STRING"), step.text);
    }
};

TEST_P(OwnWrites, OnlyOtherChangesAreStored) {
    const auto& [c, withManager] = GetParam();
    std::unique_ptr<ClipboardKeeper> keeper;
    if (withManager) {
        keeper = std::make_unique<ClipboardKeeper>();
        ASSERT_NE(keeper->window(), 0u) << "the clipboard manager did not start";
    }
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.text);
        run(step);
        if (HasFatalFailure()) return;
        // The manager keeps each of the program's writes.
        if (keeper && (step.kind == Step::PasteClip || step.kind == Step::ComposedText)) {
            EXPECT_EQ(ClipboardKeeper::clipboardOwner(), keeper->window());
        }
    }
    std::vector<std::string> expected;
    for (const std::string& text : c.stored) expected.push_back(md5Hex(text));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> stored = hashesNewestFirst();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnWrites, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithClipboardManager" : "");
                         });

}  // namespace
