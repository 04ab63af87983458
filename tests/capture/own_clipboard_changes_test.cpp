// Which changes of the clipboard's owner count as the program's own, for the
// sequences of changes X11 reports: the toolkit's window giving the clipboard
// up and taking it again, a clipboard manager taking it over, other programs
// and the program's other windows copying, owners that quit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/own_clipboard_changes.h"

namespace {

constexpr NativeWindow kWriter = 0x1400007;         // the toolkit clipboard's window
constexpr NativeWindow kField = 0x1400012;          // GTK's own clipboard window, in the same program
constexpr NativeWindow kManager = 0x2000001;        // the clipboard manager's window
constexpr NativeWindow kManagersOther = 0x200000e;  // another window of the manager's client
constexpr NativeWindow kOther = 0x3000001;          // another program's window
constexpr NativeWindow kNone = 0;

// One event: the program wrote (through `window`), or a change to `owner`
// was reported, which the capture should (`stored`) or should not capture.
struct Event {
    bool write;
    NativeWindow window;
    bool stored;
};
Event write(NativeWindow window = kWriter) { return {true, window, false}; }
Event own(NativeWindow owner) { return {false, owner, false}; }
Event captured(NativeWindow owner) { return {false, owner, true}; }

struct Sequence {
    const char* name;
    NativeWindow manager;  // 0: the desktop runs none
    std::vector<Event> events;
};

void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

const Sequence kSequences[] = {
    {"OutsideCopies", kNone, {captured(kOther), captured(kOther), captured(kNone)}},
    {"WriteAfterAnOutsideCopy", kNone, {captured(kOther), write(), own(kWriter)}},
    // The toolkit gives the clipboard up before it takes it again.
    {"WriteWhileOwning",
     kNone,
     {write(), own(kWriter), write(), own(kNone), own(kWriter), write(), own(kNone), own(kWriter)}},
    {"OutsideCopyRightAfterAWrite", kNone, {write(), own(kWriter), captured(kOther)}},
    // Reported before the program wrote: the outside copy is captured, the write's change is not.
    {"OutsideCopyReportedAfterAWriteItCameBefore", kManager, {write(), captured(kOther), own(kWriter), own(kManager)}},
    {"OutsideOwnerQuits", kNone, {write(), own(kWriter), captured(kOther), captured(kNone)}},
    {"NoOwnerBeforeAnyWrite", kNone, {captured(kNone), captured(kOther), captured(kNone)}},
    {"ManagerTakesEachWrite",
     kManager,
     {captured(kOther), write(), own(kWriter), own(kManager), write(), own(kWriter), own(kManager)}},
    {"ManagerTakesTwice", kManager, {write(), own(kWriter), own(kManager), own(kManager)}},
    // The manager restores its text with a window other than its CLIPBOARD_MANAGER one.
    {"ManagerTakesWithAnotherWindow",
     kManager,
     {write(), own(kWriter), own(kManagersOther), write(), own(kWriter), own(kManager), own(kManagersOther)}},
    {"ManagersOtherWindowAfterAnotherOwner",
     kManager,
     {write(), own(kWriter), captured(kOther), captured(kManagersOther)}},
    {"ManagersOtherWindowWithNoManager", kNone, {write(), own(kWriter), captured(kManagersOther)}},
    {"ManagerTakesAfterAGiveUp", kManager, {write(), own(kWriter), write(), own(kNone), own(kWriter), own(kManager)}},
    {"ManagerAfterAnotherOwner", kManager, {write(), own(kWriter), captured(kOther), captured(kManager)}},
    {"ManagerQuitsAfterKeepingAWrite", kManager, {write(), own(kWriter), own(kManager), captured(kNone)}},
    {"ManagerKeepsAnOutsideCopy", kManager, {captured(kOther), captured(kManager)}},
    {"CopyInTheProgramsOwnFields",
     kManager,
     {captured(kField), write(), own(kWriter), captured(kField), captured(kNone), write(), own(kWriter),
      captured(kField)}},
    // Another program took the clipboard before the write's window was read.
    {"WriteWhoseWindowIsNotKnown", kNone, {write(kNone), captured(kWriter), write(), own(kWriter)}},
};

class OwnChanges : public ::testing::TestWithParam<Sequence> {};

TEST_P(OwnChanges, OnlyTheWritesChangesAreOwn) {
    const Sequence& sequence = GetParam();
    OwnClipboardChanges changes;
    const auto manager = [&](NativeWindow window) {
        return sequence.manager != 0 && (window == sequence.manager || window == kManagersOther);
    };
    for (size_t i = 0; i < sequence.events.size(); ++i) {
        const Event& event = sequence.events[i];
        if (event.write) {
            changes.wrote(event.window);
            continue;
        }
        EXPECT_EQ(!changes.isOwn(event.window, manager), event.stored) << "event " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, OwnChanges, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
