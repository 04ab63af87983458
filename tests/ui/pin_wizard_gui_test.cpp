// The PIN wizard driven through its buttons as its callers run it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/translation.h>

#include <unistd.h>

#include "platform/x_windows.h"
#include "support/event_loop.h"
#include "support/temp_home.h"
#include "ui/account/pin_wizard.h"
#include "ui/interface_locale.h"
#include "ui/ui_test_support.h"
#include "ui/watched_frees.h"

namespace {

using PINMode = PINWizard::PINMode;
using norvane::test::Appearance;
using norvane::test::clickOnScreen;
using norvane::test::NotedMessages;
using norvane::test::press;
using norvane::test::runCommand;
using norvane::test::Steps;
using norvane::test::switchAppearance;
using norvane::test::waitUntil;

// The refusals as the wizard words them, in UTF-8, compared byte for byte with the messages noted
// during a run.
const char* const kEmptyPin = "PIN不能为空";
const char* const kEmptyPassword = "密码不能为空";
const char* const kRepeatDiffers = "两次输入的PIN不相同";
const char* const kSameAsCurrent = "不能和原PIN相同";

// One button press in a scripted run of the wizard. `typed` is null for Back and Cancel, so it may
// be read for Next only.
struct Move {
    enum Kind { Next, Back, Cancel } kind;
    const char* typed;  // put into the current page's field before Next
};
Move next(const char* typed) { return {Move::Next, typed}; }
Move back() { return {Move::Back, nullptr}; }
Move cancel() { return {Move::Cancel, nullptr}; }

// What a run leaves behind, copied out of the wizard so that it can be checked after the wizard is
// destroyed. `pages` and `titles` get one element per move, refused moves included.
struct Outcome {
    std::vector<int> pages;  // the page index shown after each move; -1 once closed
    std::vector<std::string> titles;
    std::vector<std::string> messages;
    std::vector<std::string> entries;
    std::string lastEntry;
    // -1 until run() has asked the wizard, so it cannot be taken for the 0 of a cancelled run or
    // the 1 of a completed one.
    int finished = -1;
    std::vector<bool> backEnabled;  // when shown, then after each move that leaves it open
};

// Null when the wizard shows no page, as the mode values without pages do; callers that may meet
// this have to check.
PINPage* currentPage(PINWizard& wizard) { return dynamic_cast<PINPage*>(wizard.GetCurrentPage()); }

wxWindowID buttonOf(Move::Kind kind) {
    return kind == Move::Next ? wxID_FORWARD : kind == Move::Back ? wxID_BACKWARD : wxID_CANCEL;
}

class PINWizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent is created before the check that can fail, because googletest skips the test
        // body after a fatal failure here but still runs TearDown, which uses the pointer.
        parent = new wxFrame(nullptr, wxID_ANY, "Data safe", wxPoint(100, 100), wxSize(900, 400));
        parent->Show();
        ASSERT_TRUE(waitUntil([&] { return parent->IsShownOnScreen(); }));
    }
    void TearDown() override {
        parent->Destroy();
        norvane::test::forgetWatchedBlocks();
    }

    // Runs the wizard the way its callers do: a local object centred on the
    // parent, shown window-modal, its entries read once it is finished.
    // `beforeItGoes` sees the wizard after it closed, before it is destroyed.
    Outcome run(PINMode mode, const std::vector<Move>& moves,
                const std::function<void(PINWizard&)>& beforeItGoes = {}) {
        // Declared outside the inner block so that it outlives the wizard: the noted messages are
        // read after the wizard is gone.
        NotedMessages messages;
        Outcome outcome;
        {
            // The inner block destroys the wizard before run() returns.
            // EntriesAreZeroWhenTheWizardGoes depends on this, as it looks at the freed memory
            // straight after the call.
            PINWizard wizard(parent, mode);
            wizard.Centre(wxBOTH);
            Steps steps;
            const auto noteBack = [&] {
                // Nothing is noted once the wizard has closed, so the move that closes it adds no
                // element: a lone Cancel on the first page gives {false}, from the opening alone.
                if (wizard.IsModal()) outcome.backEnabled.push_back(wizard.FindWindow(wxID_BACKWARD)->IsEnabled());
            };
            steps.then([&] { return wizard.IsModal() && wizard.IsShownOnScreen(); }, noteBack);
            // The loop only queues the steps; they act later, while the wizard is modal. Each one
            // therefore keeps its own copy of the move, and the rest is captured by reference
            // because it outlives the modal loop.
            for (const Move& move : moves)
                steps.then([&, move] {
                    // ChangeValue() replaces the text without sending a text event, so the page's
                    // field holds exactly the scripted string when Next is pressed.
                    if (move.kind == Move::Next)
                        currentPage(wizard)->field()->ChangeValue(wxString::FromUTF8(move.typed));
                    press(wizard.FindWindow(buttonOf(move.kind)));
                    PINPage* now = currentPage(wizard);
                    // A refused Next repeats the index of the page it was pressed on. In Activate
                    // mode an empty PIN gives 0, and the "1234" after it closes the wizard and
                    // gives -1.
                    outcome.pages.push_back(wizard.IsModal() && now != nullptr ? now->pageIndex() : -1);
                    outcome.titles.push_back(wizard.GetTitle().utf8_string());
                    noteBack();
                });
            // A case that leaves the wizard open ends here instead of hanging.
            bool leftOpen = false;
            // Serves both as the last step and as the callback given to start(). When the moves
            // have already closed the wizard, it changes nothing and `leftOpen` stays false;
            // otherwise it ends the modal loop and the expectation below fails the case.
            auto close = [&] {
                leftOpen = wizard.IsModal();
                if (leftOpen) wizard.EndModal(wxID_CANCEL);
            };
            steps.then(close);
            steps.start(close);
            // Does not return until the wizard is closed, so the steps have to be queued and
            // started before this call.
            wizard.ShowWindowModal();
            EXPECT_FALSE(leftOpen);

            outcome.finished = wizard.isFinished();
            // Entries are there only after a completed run. After a cancel the wizard must hold
            // none, even when pages had been accepted before it.
            if (wizard.isFinished() == 1)
                for (const wxString& entry : wizard.entries()) outcome.entries.push_back(entry.utf8_string());
            else
                EXPECT_TRUE(wizard.entries().empty());
            outcome.lastEntry = wizard.lastEntry().utf8_string();
            // The last moment at which the wizard, closed but still alive, can be looked at; its
            // destructor runs at the end of this block.
            if (beforeItGoes) beforeItGoes(wizard);
        }
        outcome.messages = messages.texts;
        // Each refusal must look like wxMessageBox called with its text alone: the default
        // caption, OK and centred, and no parent window.
        for (size_t i = 0; i < messages.texts.size(); ++i) {
            EXPECT_EQ(messages.captions[i], wxString(wxMessageBoxCaptionStr).utf8_string());
            EXPECT_EQ(messages.styles[i], wxOK | wxCENTRE);
            EXPECT_EQ(messages.parents[i], nullptr);
        }
        return outcome;
    }

    wxFrame* parent = nullptr;
};

using Strings = std::vector<std::string>;

// Runs each mode through scripted moves and compares everything run() brings back. Page 0 asks for
// the current PIN or the password, page 1 for the new PIN and page 2 for its repeat; Create starts
// on page 1, and Activate and ConfirmPassword have page 0 alone.
TEST_F(PINWizardTest, ForwardChecksOfEveryMode) {
    // `pages` needs one element per move, while `messages` has one per refusal. `entries` differs
    // by mode: Create yields the new PIN once, whereas Modify and Revert yield all three pages,
    // the repeat included.
    struct Case {
        const char* what;
        PINMode mode;
        std::vector<Move> moves;
        std::vector<int> pages;
        Strings messages;
        Strings entries;
        int finished;
        const char* lastEntry;
        const char* title;
    };
    // As an example, the first Modify case: "old" leads to page 1, where "old" again equals the
    // current PIN and is refused, so the index stays 1. "new" leads to page 2, Back returns to 1,
    // and "new" twice more goes through 2 to the end (-1). The second page was accepted twice, yet
    // the entries are only "old", "new", "new".
    const Case cases[] = {
        {"activate: empty refused, then accepted",
         PINMode::Activate,
         {next(""), next("1234")},
         {0, -1},
         {kEmptyPin},
         {"1234"},
         1,
         "1234",
         "输入您的PIN"},
        {"activate: one character is enough", PINMode::Activate, {next("7")}, {-1}, {}, {"7"}, 1, "7", "输入您的PIN"},
        {"create: the repeat must match in case and trailing space",
         PINMode::Create,
         {next("abcd"), next("abcD"), next("abcd "), next("abcd")},
         {2, 2, 2, -1},
         {kRepeatDiffers, kRepeatDiffers},
         {"abcd"},
         1,
         "abcd",
         "创建PIN"},
        {"create: a single space", PINMode::Create, {next(" "), next(" ")}, {2, -1}, {}, {" "}, 1, " ", "创建PIN"},
        {"create: empty on both pages",
         PINMode::Create,
         {next(""), next("x"), next(""), next("x")},
         {1, 2, 2, -1},
         {kEmptyPin, kEmptyPin},
         {"x"},
         1,
         "x",
         "创建PIN"},
        // One entry per page: a page accepted again replaces its entry.
        {"modify: new equal to current refused; back and forward records again",
         PINMode::Modify,
         {next("old"), next("old"), next("new"), back(), next("new"), next("new")},
         {1, 1, 2, 1, 2, -1},
         {kSameAsCurrent},
         {"old", "new", "new"},
         1,
         "new",
         "修改PIN"},
        {"modify: back to the first page, the current PIN corrected",
         PINMode::Modify,
         {next("1111"), back(), next("9999"), next("1234"), next("1234")},
         {1, 0, 1, 2, -1},
         {},
         {"9999", "1234", "1234"},
         1,
         "1234",
         "修改PIN"},
        {"revert: back twice to the password page, both corrected",
         PINMode::Revert,
         {next("wrong"), next("5678"), back(), back(), next("right"), next("4321"), next("4321")},
         {1, 2, 1, 0, 1, 2, -1},
         {},
         {"right", "4321", "4321"},
         1,
         "4321",
         "销毁并重建保险档箱"},
        {"create: back from the repeat page, a new PIN chosen",
         PINMode::Create,
         {next("aaaa"), back(), next("bbbb"), next("bbbb")},
         {2, 1, 2, -1},
         {},
         {"bbbb"},
         1,
         "bbbb",
         "创建PIN"},
        {"modify: empty current PIN",
         PINMode::Modify,
         {next(""), next("old"), next("new"), next("new")},
         {0, 1, 2, -1},
         {kEmptyPin},
         {"old", "new", "new"},
         1,
         "new",
         "修改PIN"},
        {"revert: empty pages say password; new PIN may equal the password",
         PINMode::Revert,
         {next(""), next("pw"), next(""), next("pw"), next(""), next("pw")},
         {0, 1, 1, 2, 2, -1},
         {kEmptyPassword, kEmptyPassword, kEmptyPassword},
         {"pw", "pw", "pw"},
         1,
         "pw",
         "销毁并重建保险档箱"},
        {"confirm password: empty says PIN",
         PINMode::ConfirmPassword,
         {next(""), next("secret")},
         {0, -1},
         {kEmptyPin},
         {"secret"},
         1,
         "secret",
         "再次输入密码"},
        {"cancel after some pages",
         PINMode::Modify,
         {next("old"), next("new"), cancel()},
         {1, 2, -1},
         {},
         {},
         0,
         "",
         "修改PIN"},
        {"cancel on the first page", PINMode::Activate, {cancel()}, {-1}, {}, {}, 0, "", "输入您的PIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = run(c.mode, c.moves);
        EXPECT_EQ(outcome.pages, c.pages);
        EXPECT_EQ(outcome.messages, c.messages);
        EXPECT_EQ(outcome.entries, c.entries);
        EXPECT_EQ(outcome.finished, c.finished);
        EXPECT_EQ(outcome.lastEntry, c.lastEntry);
        // The title belongs to the mode and not to the page, so it has to be the same after each
        // move, the closing one included.
        for (const std::string& title : outcome.titles) EXPECT_EQ(title, c.title);
    }
}

// Back is there from the second page on; on the first page it is disabled.
TEST_F(PINWizardTest, BackIsDisabledOnTheFirstPage) {
    // `backEnabled` starts with the state at opening. For Modify that is false, then true on pages
    // 1 and 2, true after the first Back to page 1, and false after the second Back to page 0; the
    // final Cancel adds nothing.
    struct Case {
        PINMode mode;
        std::vector<Move> moves;
        std::vector<bool> backEnabled;
    } cases[] = {
        {PINMode::Activate, {cancel()}, {false}},
        {PINMode::ConfirmPassword, {cancel()}, {false}},
        {PINMode::Create, {next("1"), back(), cancel()}, {false, true, false}},
        {PINMode::Modify, {next("1"), next("2"), back(), back(), cancel()}, {false, true, true, true, false}},
        {PINMode::Revert, {next("pw"), back(), cancel()}, {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(run(c.mode, c.moves).backEnabled, c.backEnabled);
    }
}

// Under the interface's language the toolkit's own buttons read Chinese, as
// the labels around them do.
TEST_F(PINWizardTest, TheToolkitsButtonsFollowTheInterfaceLanguage) {
    // Has to come before the wizard is built, since the toolkit looks up a button's label when the
    // button is created.
    ASSERT_TRUE(setupInterfaceLocale()) << "the toolkit's message catalogue is not installed";
    struct Seen {
        std::string back, forward, cancel;
        // Starts as true so that the check for a disabled Back fails if the buttons were never
        // looked at.
        bool backEnabled = true;
    };
    const auto buttonsOf = [](PINWizard& wizard) {
        Seen seen;
        seen.back = wizard.FindWindow(wxID_BACKWARD)->GetLabel().utf8_string();
        seen.forward = wizard.FindWindow(wxID_FORWARD)->GetLabel().utf8_string();
        seen.cancel = wizard.FindWindow(wxID_CANCEL)->GetLabel().utf8_string();
        seen.backEnabled = wizard.FindWindow(wxID_BACKWARD)->IsEnabled();
        return seen;
    };
    Seen first;
    // The labels are copied while the wizard still exists; the buttons are gone when run()
    // returns.
    run(PINMode::Modify, {cancel()}, [&](PINWizard& wizard) { first = buttonsOf(wizard); });
    // Drops the translations for the whole process, so that later tests in this program do not run
    // under them. It comes before the expectations, which need only the copied strings.
    wxTranslations::Set(nullptr);
    EXPECT_EQ(first.back, "< 返回(&B)");
    EXPECT_EQ(first.forward, "下一个(&N) >");
    EXPECT_EQ(first.cancel, "取消(&C)");
    EXPECT_FALSE(first.backEnabled);
}

TEST_F(PINWizardTest, PagesAndLabelsOfEachMode) {
    struct Case {
        // A plain number, so that the table can also hold 0 and 6, for which the wizard must come
        // up without pages and with an empty title.
        int mode;
        std::vector<int> pages;
        Strings labels;
        const char* title;
    };
    const Case cases[] = {
        {1, {0}, {"输入当前PIN:"}, "输入您的PIN"},
        {2, {1, 2}, {"输入新的PIN:", "再次输入新的PIN:"}, "创建PIN"},
        {3, {0, 1, 2}, {"输入当前PIN:", "输入新的PIN:", "再次输入新的PIN:"}, "修改PIN"},
        {4, {0, 1, 2}, {"输入用户密码:", "输入新的PIN:", "再次输入新的PIN:"}, "销毁并重建保险档箱"},
        {5, {0}, {"再次确认密码:"}, "再次输入密码"},
        {0, {}, {}, ""},
        {6, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The wizard is never shown here: pages, labels and title must be in place when the
        // constructor returns.
        PINWizard wizard(parent, static_cast<PINMode>(c.mode));
        std::vector<int> pages;
        Strings labels;
        // Children are listed in the order they were created, so this also checks the order of the
        // pages. The buttons and other children are skipped by the cast.
        for (wxWindow* child : wizard.GetChildren()) {
            auto* page = dynamic_cast<PINPage*>(child);
            if (page == nullptr) continue;
            pages.push_back(page->pageIndex());
            for (wxWindow* inner : page->GetChildren())
                if (auto* label = wxDynamicCast(inner, wxStaticText)) labels.push_back(label->GetLabel().utf8_string());
            EXPECT_TRUE(page->field()->HasFlag(wxTE_PASSWORD));
            EXPECT_EQ(page->title().utf8_string(), c.title);
        }
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(wizard.GetTitle().utf8_string(), c.title);
        // A wizard without pages has no current page to ask. For the others the first page created
        // is the one shown and has none before it, which for Create is page 1.
        if (!pages.empty()) {
            EXPECT_EQ(currentPage(wizard)->pageIndex(), c.pages.front());
            EXPECT_EQ(currentPage(wizard)->GetPrev(), nullptr);
        }
        EXPECT_EQ(wizard.isFinished(), 0);
        EXPECT_TRUE(wizard.entries().empty());
    }
}

TEST_F(PINWizardTest, TypedAndClickedForReal) {
    NotedMessages messages;
    PINWizard wizard(parent, PINMode::Create);
    wizard.Centre(wxBOTH);
    auto type = [](const char* text) { runCommand({"xdotool", "type", "--delay", "0", text}); };
    // Compares the whole text, so that Forward is not clicked while some of the typed keys are
    // still on their way.
    auto typedInto = [&](int pageIndex) {
        PINPage* page = currentPage(wizard);
        return page != nullptr && page->pageIndex() == pageIndex && page->field()->GetValue() == "Pin42";
    };
    // Keys are typed once the click has given the field the focus.
    auto fieldFocused = [&] { return currentPage(wizard) != nullptr && currentPage(wizard)->field()->HasFocus(); };
    // Under load a click can land where the toolkit had not yet laid the
    // button out; one that has not turned the page 5 s later is made again.
    auto forwardClicked = std::chrono::steady_clock::now();
    // Notes the time before each click, so a repeated click gets its own five seconds and is not
    // made again at every poll.
    auto clickForward = [&] {
        forwardClicked = std::chrono::steady_clock::now();
        clickOnScreen(wizard.FindWindow(wxID_FORWARD));
    };
    // A condition that may also act: it is polled until the page has turned. The index is compared
    // first, so no second click on Forward is made once the page is there.
    auto turnedTo = [&](int pageIndex) {
        if (currentPage(wizard)->pageIndex() == pageIndex) return true;
        if (std::chrono::steady_clock::now() - forwardClicked > std::chrono::seconds(5)) clickForward();
        return false;
    };
    Steps steps;
    // Each condition waits for the effect of the action before it: the window active, the field
    // focused, the text complete, the page turned. Input sent through the X server goes to
    // whatever has the focus at that moment, so a step made too early would lose its keys.
    steps
        .then([&] { return wizard.IsModal() && activeWindow() == nativeWindowOf(&wizard); },
              [&] { clickOnScreen(currentPage(wizard)->field()); })
        .then(fieldFocused, [&] { type("Pin42"); })
        .then([&] { return typedInto(1); }, clickForward)
        .then([&] { return turnedTo(2); }, [&] { clickOnScreen(currentPage(wizard)->field()); })
        .then([&] { return currentPage(wizard)->pageIndex() == 2 && fieldFocused(); }, [&] { type("Pin42"); })
        .then([&] { return typedInto(2); }, [&] { clickOnScreen(wizard.FindWindow(wxID_FORWARD)); });
    // The callback closes the wizard so that ShowWindowModal() can return and steps.done() can
    // report that the sequence was not completed.
    steps.start([&] { wizard.EndModal(wxID_CANCEL); });
    wizard.ShowWindowModal();
    EXPECT_TRUE(steps.done()) << "the page shown holds \""
                              << (currentPage(wizard) != nullptr
                                      ? currentPage(wizard)->field()->GetValue().utf8_string()
                                      : std::string("(no page)"))
                              << '"';
    EXPECT_EQ(wizard.isFinished(), 1);
    // Stops the test when the count is wrong, since front() on an empty list is undefined.
    ASSERT_EQ(wizard.entries().size(), 1u);
    EXPECT_EQ(wizard.entries().front(), "Pin42");
    EXPECT_TRUE(messages.texts.empty());
}

// As a person types: the first page's field has the keys, Enter moves on
// (through the checks: an empty field is refused), and the next page's field
// takes the keys without a click.
TEST_F(PINWizardTest, EnterMovesOnAndTheNextFieldTakesTheKeys) {
    NotedMessages messages;
    PINWizard wizard(parent, PINMode::Create);
    wizard.Centre(wxBOTH);
    auto key = [](const char* chord) { runCommand({"xdotool", "key", chord}); };
    // Asks for the focus as well as the page, because no click is made in this test: the wizard
    // itself has to give the field the keyboard.
    auto onPage = [&](int pageIndex) {
        PINPage* page = currentPage(wizard);
        return page != nullptr && page->pageIndex() == pageIndex && page->field()->HasFocus();
    };
    Steps steps;
    // The first Return meets an empty field on page 1 and must bring one message and no page
    // change. "Pin42" is then typed and confirmed with Return, and its repeat on page 2 with the
    // keypad's Enter, so both keys are tried.
    steps
        .then([&] { return wizard.IsModal() && activeWindow() == nativeWindowOf(&wizard) && onPage(1); },
              [&] { key("Return"); })
        .then([&] { return messages.texts.size() == 1; },
              [&] {
                  runCommand({"xdotool", "type", "--delay", "0", "Pin42"});
              })
        .then([&] { return currentPage(wizard)->field()->GetValue() == "Pin42"; }, [&] { key("Return"); })
        .then([&] { return onPage(2); },
              [&] {
                  runCommand({"xdotool", "type", "--delay", "0", "Pin42"});
              })
        .then([&] { return currentPage(wizard)->field()->GetValue() == "Pin42"; }, [&] { key("KP_Enter"); });
    steps.start([&] { wizard.EndModal(wxID_CANCEL); });
    wizard.ShowWindowModal();
    EXPECT_TRUE(steps.done());
    EXPECT_EQ(messages.texts, std::vector<std::string>{"PIN不能为空"});
    EXPECT_EQ(wizard.isFinished(), 1);
    ASSERT_EQ(wizard.entries().size(), 1u);
    EXPECT_EQ(wizard.entries().front(), "Pin42");
}

TEST_F(PINWizardTest, EntriesAreZeroWhenTheWizardGoes) {
    // Long enough to live on the heap rather than inside the string objects.
    const char* current = "current-secret-pin";
    const char* fresh = "the-new-secret-pin";
    std::vector<const void*> blocks;
    // The callback registers the character buffer of each entry while the wizard is alive. When
    // run() returns, the wizard has been destroyed and the buffers should have been freed.
    const Outcome outcome = run(PINMode::Modify, {next(current), next(fresh), next(fresh)}, [&](PINWizard& wizard) {
        // Taken by reference, since a copy would have a buffer of its own.
        for (const wxString& entry : wizard.entries()) {
            // The size is in bytes: both PINs have 18 characters, which makes 72 bytes where
            // wxStringCharType is a four-byte wchar_t. A failed assertion leaves only this
            // callback and not the test, which is why the number of blocks is checked again below.
            ASSERT_TRUE(norvane::test::watchFree(entry.wx_str(), entry.length() * sizeof(wxStringCharType)));
            blocks.push_back(entry.wx_str());
        }
    });
    ASSERT_EQ(outcome.entries, (Strings{current, fresh, fresh}));
    ASSERT_EQ(blocks.size(), 3u);
    // The addresses serve only as keys for finding the records; the memory behind them is no
    // longer the test's to read.
    for (const void* start : blocks) {
        const auto* block = norvane::test::watchedBlock(start);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->freed);
        EXPECT_TRUE(block->zeroWhenFreed);
    }
}

TEST_F(PINWizardTest, NoPinReachesTheLogOrTheConsole) {
    const std::string console = (norvane::test::TempHome::current()->root() / "console.txt").string();
    auto* log = new wxLogBuffer;
    // The previous target is kept so that it can be put back. The level and the verbose flag are
    // raised so that detailed messages are recorded too.
    wxLog* previousLog = wxLog::SetActiveTarget(log);
    wxLog::SetLogLevel(wxLOG_Max);
    wxLog::SetVerbose(true);
    // Text still buffered from before would otherwise be written to the console file after the
    // switch.
    std::fflush(stdout);
    std::fflush(stderr);
    // The copies keep the real output reachable while descriptors 1 and 2 point to the file.
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    std::FILE* file = std::fopen(console.c_str(), "w");
    ASSERT_NE(file, nullptr);
    dup2(fileno(file), STDOUT_FILENO);
    dup2(fileno(file), STDERR_FILENO);

    // Passes through both refusals as well as acceptance: "OldPin-731" again as the new PIN, then
    // a repeat with the letter O in place of the zero. The last "NewPin-902" completes the run.
    const Outcome outcome = run(PINMode::Modify, {next("OldPin-731"), next("OldPin-731"), next("NewPin-902"),
                                                  next("NewPin-9O2"), next("NewPin-902")});

    // Flushed before the descriptors are put back, so that everything printed during the run ends
    // up in the file that is searched.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    std::fclose(file);
    const wxString logged = log->GetBuffer();
    // The text has been copied and the old target is active again before the buffer is deleted, so
    // wxLog never points to a deleted target.
    wxLog::SetActiveTarget(previousLog);
    delete log;

    EXPECT_EQ(outcome.finished, 1);
    std::ifstream in(console);
    std::stringstream printed;
    printed << in.rdbuf();
    for (const char* pin : {"OldPin-731", "NewPin-902", "NewPin-9O2"}) {
        EXPECT_EQ(printed.str().find(pin), std::string::npos) << pin;
        EXPECT_EQ(logged.utf8_string().find(pin), std::string::npos) << pin;
    }
}

// The colour drawn in the page between its top and its row of label and field.
wxColour pageColourOnScreen(wxWindow* page) {
    // Reads a single pixel at half the width and a quarter of the height: for a page of 400 by 200
    // at (100, 100) that is (300, 150). If the screen could not be read, the colour returned is
    // not valid.
    const wxRect area = page->GetScreenRect();
    const wxImage pixel = norvane::test::screenArea(wxRect(area.x + area.width / 2, area.y + area.height / 4, 1, 1));
    return pixel.IsOk() ? wxColour(pixel.GetRed(0, 0), pixel.GetGreen(0, 0), pixel.GetBlue(0, 0)) : wxColour();
}

// The page is drawn dark, or light, on the screen.
bool shownIn(wxWindow* page, bool dark) {
    const wxColour seen = pageColourOnScreen(page);
    if (!seen.IsOk()) return false;
    // The mean of the three channels. Values from 100 to 200 count as neither dark nor light, so a
    // half-changed page keeps the caller waiting: (30, 30, 30) is dark, (150, 150, 150) is
    // neither.
    const int brightness = (seen.Red() + seen.Green() + seen.Blue()) / 3;
    return dark ? brightness < 100 : brightness > 200;
}

TEST_F(PINWizardTest, PagesFollowTheAppearanceAndArePictured) {
    // Each picture is taken once the page is drawn in its appearance; the
    // pages learn of the change while the wizard is open.
    const auto folder = norvane::test::screenshotFolder();
    for (PINMode mode : {PINMode::Modify, PINMode::Revert}) {
        const std::string name = mode == PINMode::Modify ? "modify" : "revert";
        NotedMessages messages;
        PINWizard wizard(parent, mode);
        wizard.Centre(wxBOTH);
        // Shared by the steps: each change of appearance updates it, and each picture compares the
        // page's background with it.
        wxColour expected = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
        Steps steps;
        // Queues a wait and a screenshot. The condition asks for the appearance anew at each poll,
        // and the label is copied because the parameter is gone by the time the step runs.
        auto picture = [&](const std::string& label) {
            steps.then([&] { return shownIn(wizard.GetCurrentPage(), wxSystemSettings::GetAppearance().IsDark()); },
                       [&, label] {
                           EXPECT_EQ(wizard.GetCurrentPage()->GetBackgroundColour(), expected);
                           const wxRect area = wizard.GetScreenRect();
                           // Reaches 30 pixels above the wizard and grows by the same amount, so
                           // the bottom edge stays put: y 200 with height 300 becomes y 170 with
                           // height 330.
                           const wxRect outer(area.x, area.y - 30, area.width, area.height + 30);
                           const wxImage shown = norvane::test::screenArea(outer);
                           ASSERT_TRUE(shown.IsOk());
                           shown.SaveFile((folder / ("pin_wizard_" + name + "_" + label + ".png")).string(),
                                          wxBITMAP_TYPE_PNG);
                       });
        };
        auto appearance = [&](Appearance chosen) {
            steps.then([&, chosen] {
                switchAppearance(chosen);
                // Read after the switch, because the system colour changes with the appearance.
                expected = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
            });
        };
        auto forward = [&](const char* typed) {
            steps.then([&, typed] {
                currentPage(wizard)->field()->ChangeValue(typed);
                press(wizard.FindWindow(wxID_FORWARD));
            });
        };
        // Has no action: it only holds back the first picture until the wizard is open.
        steps.then([&] { return wizard.IsModal() && wizard.IsShownOnScreen(); }, {});
        picture("page0_light");
        appearance(Appearance::PreferDark);
        picture("page0_dark");
        forward("first");
        picture("page1_dark");
        // Must differ from the text of the page before, because Modify refuses a new PIN equal to
        // the current one and page 2 would not be reached.
        forward("second");
        picture("page2_dark");
        // Going back to Light also prepares the next mode, whose first picture is again a light
        // one.
        appearance(Appearance::Light);
        picture("page2_light");
        steps.then([&] { press(wizard.FindWindow(wxID_BACKWARD)); });
        picture("page1_light");
        steps.then([&] { press(wizard.FindWindow(wxID_CANCEL)); });
        steps.start([&] { wizard.EndModal(wxID_CANCEL); });
        wizard.ShowWindowModal();
        EXPECT_TRUE(steps.done()) << name;
        EXPECT_TRUE(messages.texts.empty());
    }
}

}  // namespace
