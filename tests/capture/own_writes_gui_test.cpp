// The program's own clipboard writes are not captured, however many owner
// changes the toolkit makes of one write and whether or not a clipboard
// manager takes the clipboard over after each; every other change is, copies
// in the program's own windows and copies right after a write included.
// Nothing waits for the manager: a write returns before it answers, a copy
// made meanwhile is stored, and a late answer about an earlier write leaves
// the later one on the clipboard. A manager that takes every write back is
// written over at most once per request to keep, and never over another
// program's copy. A private clip pasted is not asked to be kept, and is
// offered with the mark by which managers leave a password manager's copies
// alone; written while the manager is asked about an earlier write, it is
// still written again when the manager takes the clipboard back with that.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "capture/capture_test_support.h"
#include "capture/paste_helper.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "platform/selection_owner.h"
#include "support/clipboard_keeper.h"
#include "support/owner_watch.h"

using namespace norvane::test;

namespace {

struct Step {
    enum Kind {
        OutsideCopy,   // an outside program copies the text
        PasteClip,     // the program puts the stored clip of the text on the clipboard
        ComposedText,  // the program puts a composed text on the clipboard (batch paste, plugin result)
        FieldCopy,     // the text is copied in a text field of the program's own
        Arrival,       // the stored clip of the text, the newest, arrived from another device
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
    {"WritesOfEachKindInARow",
     {{Step::OutsideCopy, "first"},
      {Step::OutsideCopy, "second"},
      {Step::Arrival, "second"},
      {Step::PasteClip, "first"},
      {Step::ComposedText, "first\nsecond"},
      {Step::PasteClip, "second"},
      {Step::ComposedText, "PLUGIN:SECOND"},
      {Step::OutsideCopy, "third"},
      {Step::Arrival, "third"},
      {Step::Arrival, "third"},
      {Step::PasteClip, "first"},
      {Step::OutsideCopy, "copied after them"}},
     {"first", "second", "third", "copied after them"}},
};

// The clipboard manager beside the program: none, the tests' own, or Xfce's,
// which puts its saved text back whenever the clipboard has no owner and
// does so with a window other than its CLIPBOARD_MANAGER one.
enum class Manager { none, tests, xfce };

class OwnWrites : public ClipboardTest, public ::testing::WithParamInterface<std::tuple<OwnWritesCase, Manager>> {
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
            case Step::Arrival: manager->applyIncomingClip(md5Hex(step.text)); break;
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
    const auto& [c, desktop] = GetParam();
    std::unique_ptr<ClipboardKeeper> keeper;
    std::unique_ptr<XfceClipboardManager> xfce;
    if (desktop == Manager::tests) {
        keeper = std::make_unique<ClipboardKeeper>();
        ASSERT_NE(keeper->window(), 0u) << "the clipboard manager did not start";
    }
    if (desktop == Manager::xfce) {
        xfce = std::make_unique<XfceClipboardManager>();
        ASSERT_NE(xfce->window(), 0u) << "xfce4-clipman did not start";
    }
    OwnerWatch watch;
    ASSERT_TRUE(watch.watching());
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.text);
        run(step);
        if (HasFatalFailure()) return;
        // The manager keeps each of the program's writes; it is asked after
        // the write and answers in its own time.
        if (keeper && (step.kind == Step::PasteClip || step.kind == Step::ComposedText || step.kind == Step::Arrival)) {
            EXPECT_TRUE(waitUntil([&] { return ClipboardKeeper::clipboardOwner() == keeper->window(); }));
            ASSERT_TRUE(allChangesHandled());
        }
    }
    std::vector<std::string> expected;
    for (const std::string& text : c.stored) expected.push_back(md5Hex(text));
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> stored = hashesNewestFirst();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
    // The program's writes never leave the clipboard without an owner, which
    // a manager would fill with its own saved text.
    const auto owners = watch.owners();
    size_t ownerless = 0;
    for (size_t i = 0; i < owners.size(); ++i)
        ownerless += owners[i] == 0 && (i == 0 || owners[i - 1] == selectionOwnerWindow()) ? 1 : 0;
    EXPECT_EQ(ownerless, 0u) << "the program's window gave the clipboard up";
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnWrites,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Manager::none, Manager::tests, Manager::xfce)),
                         [](const auto& info) {
                             const Manager desktop = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (desktop == Manager::tests  ? "WithClipboardManager"
                                     : desktop == Manager::xfce ? "WithXfceClipboardManager"
                                                                : "");
                         });

// With a manager that answers at once, 4 s late or never.
class SlowManagers : public ClipboardTest, public ::testing::WithParamInterface<ClipboardKeeper::Answers> {
protected:
    void SetUp() override {
        ClipboardTest::SetUp();
        keeper = std::make_unique<ClipboardKeeper>(GetParam());
        ASSERT_NE(keeper->window(), 0u) << "the clipboard manager did not start";
    }

    // Runs the event loop for `span`, as the program's does between two choices.
    static void serveFor(std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        waitUntil([&] { return std::chrono::steady_clock::now() >= until; }, span + std::chrono::seconds(1));
    }

    // The manager has given `count` answers (one that never answers: none).
    void waitForAnswers(int count) const {
        if (GetParam() == ClipboardKeeper::Answers::never) return;
        EXPECT_TRUE(waitUntil([&] { return keeper->answers() >= count; })) << keeper->answers() << " answers";
    }

    std::unique_ptr<ClipboardKeeper> keeper;
};

// GTK's store ran a loop of its own until the manager answered or 10 s had
// passed, and a copy made meanwhile was lost.
TEST_P(SlowManagers, AWriteReturnsBeforeTheAnswerAndACopyMadeMeanwhileIsStored) {
    copy("outside");
    const std::string later = "copied a second after the write";
    const auto offer = folder / "later";
    writeBytes(offer, later);
    // The other program copies a second after the write begins, whatever the write does meanwhile.
    Subprocess copier({"sh", "-c", "sleep 1; exec xclip -selection clipboard -quiet " + offer.string()});

    const auto began = std::chrono::steady_clock::now();
    manager->setText("composed");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(keeper->answers(), 0) << "the write waited for the manager's answer";
    EXPECT_LT(took, std::chrono::seconds(5));

    EXPECT_TRUE(captured(md5Hex(later))) << "the copy made after the write was not stored";
    waitForAnswers(1);
    ASSERT_TRUE(allChangesHandled());
    std::vector<std::string> stored = hashesNewestFirst();
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> expected{md5Hex("outside"), md5Hex(later)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(paste("UTF8_STRING"), later);
}

// The late manager reads the first write at once and takes the clipboard
// over with it after the second write.
TEST_P(SlowManagers, TwoWritesASecondApartLeaveTheSecondOnTheClipboard) {
    copy("outside");
    manager->setText("first");
    serveFor(std::chrono::seconds(1));
    manager->setText("second");
    EXPECT_EQ(paste("UTF8_STRING"), "second");
    waitForAnswers(2);
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(paste("UTF8_STRING"), "second");
    if (GetParam() != ClipboardKeeper::Answers::never) {
        EXPECT_EQ(ClipboardKeeper::clipboardOwner(), keeper->window()) << "the manager did not keep the write";
    }
    EXPECT_EQ(hashesNewestFirst(), std::vector<std::string>{md5Hex("outside")});
}

INSTANTIATE_TEST_SUITE_P(Managers, SlowManagers,
                         ::testing::Values(ClipboardKeeper::Answers::atOnce, ClipboardKeeper::Answers::late,
                                           ClipboardKeeper::Answers::never),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// The program wrote the last write again each time such a manager took the
// clipboard back, hundreds of times until its wait for the answer ended, and
// a copy made meanwhile was lost under the rewrites.
TEST_F(ClipboardTest, AManagerThatRetakesEveryWriteIsWrittenOverAtMostOncePerRequest) {
    ClipboardKeeper keeper(ClipboardKeeper::Answers::retakesWrites);
    ASSERT_NE(keeper.window(), 0u) << "the clipboard manager did not start";
    copy("outside");
    OwnerWatch watch;
    ASSERT_TRUE(watch.watching());

    manager->setText("first");
    const auto firstWrite = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return keeper.retakes() >= 1; })) << "the manager never took the write back";
    const auto second = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    waitUntil([&] { return std::chrono::steady_clock::now() >= second; }, std::chrono::seconds(3));
    const std::string later = "copied a second after the second write";
    const auto offer = folder / "later";
    writeBytes(offer, later);
    Subprocess copier({"sh", "-c", "sleep 1; exec xclip -selection clipboard -quiet " + offer.string()});
    manager->setText("second");

    EXPECT_TRUE(captured(md5Hex(later))) << "the copy made after the writes was not stored";
    // Past the wait for the first request's answer (10 s), which the
    // rewrites went on for.
    const auto pastTheWait = firstWrite + std::chrono::seconds(12);
    waitUntil([&] { return std::chrono::steady_clock::now() >= pastTheWait; }, std::chrono::seconds(13));
    ASSERT_TRUE(allChangesHandled());
    EXPECT_EQ(paste("UTF8_STRING"), later);

    int takes = 0;
    for (unsigned long owner : watch.owners()) takes += owner == selectionOwnerWindow() ? 1 : 0;
    // The two writes, and at most one more for each request to keep.
    EXPECT_LE(takes, 2 + keeper.requests()) << keeper.retakes() << " retakes by the manager";
    std::vector<std::string> stored = hashesNewestFirst();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), md5Hex(ClipboardKeeper::kOwnText)), 0)
        << "the manager's own text was stored";
    std::sort(stored.begin(), stored.end());
    std::vector<std::string> expected{md5Hex("outside"), md5Hex(later)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stored, expected);
}

struct PrivateCase {
    const char* name;
    ClipboardKeeper::Answers answers;
    bool earlierWrite;  // a composed text is written just before, and the manager asked about it
    bool secret;        // the pasted clip is private
    int requests;       // the requests to keep the manager then receives, with one for a last write
};
void PrintTo(const PrivateCase& c, std::ostream* os) { *os << c.name; }

const PrivateCase kPrivateCases[] = {
    {"PrivateClip", ClipboardKeeper::Answers::atOnce, false, true, 1},
    {"OtherClip", ClipboardKeeper::Answers::atOnce, false, false, 2},
    // The manager reads the earlier write at once and takes the clipboard
    // back with it 4 s later, after the private clip was written.
    {"PrivateClipWhileAnEarlierWriteIsAsked", ClipboardKeeper::Answers::late, true, true, 2},
    {"OtherClipWhileAnEarlierWriteIsAsked", ClipboardKeeper::Answers::late, true, false, 3},
};

constexpr char kMark[] = "x-kde-passwordManagerHint";

// The program asked the manager to keep a private clip pasted from the menu,
// and offered it without the mark.
class PrivateWrites : public ClipboardTest, public ::testing::WithParamInterface<PrivateCase> {};

TEST_P(PrivateWrites, ArePasteableMarkedAndNeverAskedToBeKept) {
    const PrivateCase& c = GetParam();
    // Shift+Insert: the paste goes on PRIMARY too.
    SettingsStore::instance().setInt(SettingKeys::setting_hotkey_pastekey, 1);
    PasteHelper::instance().loadPasteKey();
    ClipboardKeeper keeper(c.answers);
    ASSERT_NE(keeper.window(), 0u) << "the clipboard manager did not start";
    // "pass" is one of the filter's own keywords.
    const std::string text = c.secret ? "user: ada, pass: hunter2" : "a plain note";
    copy(text);
    const clipobj clip = dbkeeper::latest_clip();
    ASSERT_EQ(clip.file_hash, md5Hex(text));
    ASSERT_EQ(clip.secert, c.secret);

    if (c.earlierWrite) manager->setText("composed before");
    manager->setClipboard(clip);
    EXPECT_EQ(paste("UTF8_STRING"), text);
    EXPECT_EQ(primary("UTF8_STRING"), text);
    if (c.secret) {
        EXPECT_EQ(paste(kMark), "secret");
        EXPECT_EQ(primary(kMark), "secret");
    } else {
        EXPECT_EQ(paste("TARGETS").find(kMark), std::string::npos) << paste("TARGETS");
        EXPECT_EQ(primary("TARGETS").find(kMark), std::string::npos) << primary("TARGETS");
    }
    // Whatever the manager did meanwhile, the clip is on the clipboard once
    // it has answered about the earlier write; another clip is kept.
    if (c.earlierWrite) {
        ASSERT_TRUE(waitUntil([&] { return keeper.answers() >= 1; })) << "the manager never answered";
        ASSERT_TRUE(allChangesHandled());
        EXPECT_EQ(paste("UTF8_STRING"), text);
    }
    if (!c.secret) {
        EXPECT_TRUE(waitUntil([&] { return keeper.answers() >= c.requests - 1; })) << keeper.answers() << " answers";
        ASSERT_TRUE(allChangesHandled());
        EXPECT_EQ(ClipboardKeeper::clipboardOwner(), keeper.window()) << "the manager did not keep the clip";
        EXPECT_EQ(paste("UTF8_STRING"), text);
    }

    // A last write, which is asked about in its turn: once the manager has
    // kept it, every request of the program has been made.
    manager->setText("written last");
    EXPECT_TRUE(waitUntil([&] {
        return ClipboardKeeper::clipboardOwner() == keeper.window() && keeper.answers() == keeper.requests() &&
               paste("UTF8_STRING") == "written last";
    })) << "the manager did not keep the last write";
    EXPECT_EQ(keeper.requests(), c.requests);
    EXPECT_EQ(hashesNewestFirst(), std::vector<std::string>{md5Hex(text)});
}

INSTANTIATE_TEST_SUITE_P(Clips, PrivateWrites, ::testing::ValuesIn(kPrivateCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
