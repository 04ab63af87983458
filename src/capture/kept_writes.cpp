// The program's writes kept by the desktop's clipboard manager: after each
// write the manager is asked to keep it, without waiting for its answer, so
// that the paste keys follow the write at once and the clipboard's changes
// meanwhile are captured as any other. The answer is heard in the main loop.
#include <chrono>
#include <utility>

#include "capture/clipboard_manager.h"
#include "platform/clipboard_watch.h"
#include "platform/selection_owner.h"

namespace {

// A manager's answer not heard within this long is given up: the writes made
// meanwhile are then asked about.
constexpr std::chrono::milliseconds kKeepAnswerWait{10000};
// At the end the program waits this long at most for an answer.
constexpr std::chrono::milliseconds kKeepWaitAtEnd{1000};

}  // namespace

void ClipboardManager::State::keepWrite(std::shared_ptr<const SelectionContent> content) {
    ++keeping.written;
    keeping.latest = std::move(content);
    if (!keeping.waiting) askToKeep();
}

void ClipboardManager::State::askToKeep() {
    if (!keeping.latest) return;
    // A private clip stays on this device: no manager is asked to keep it.
    // Written while a request about an earlier write was out, it has been
    // kept as the latest until now, to be written again over the manager's
    // takeover with that earlier content.
    if (keeping.latest->secret) {
        keeping.latest.reset();
        return;
    }
    const uint64_t request = ++keeping.sent;
    keeping.asked = keeping.written;
    const auto answered = [self = shared_from_this(), request] { self->keepAnswered(request); };
    if (!askClipboardManagerToKeep(answered)) {
        // No manager runs: nothing is kept, nothing is written again.
        keeping.latest.reset();
        return;
    }
    keeping.waiting = true;
    callOnGuiThreadAfter(kKeepAnswerWait, answered);
}

void ClipboardManager::State::keepAnswered(uint64_t request) {
    // The answer of a request given up since, or a give-up after the answer.
    if (request != keeping.sent || !keeping.waiting) return;
    keeping.waiting = false;
    if (keeping.asked != keeping.written)
        askToKeep();
    else
        keeping.latest.reset();
    if (!keeping.waiting) settleKeeping();
}

void ClipboardManager::State::keepingSawOwner(NativeWindow owner, bool own) {
    // Another program's copy: nothing of ours is left to keep or write again.
    if (!own) {
        keeping.latest.reset();
        if (owner != 0 && owner == ownClipboardOwner()) keeping.toolkitWindow = owner;
        return;
    }
    // The manager took the clipboard over, with no other owner since the last
    // write, while it had been asked only about an earlier write: it may
    // answer now with that earlier content. The last write is made again,
    // once per request, and the manager is asked about it once this request
    // is done. A manager that takes every write back is not written over again.
    if (owner != 0 && owner != ownChanges.writer() && keeping.waiting && keeping.asked != keeping.written &&
        keeping.latest && keeping.rewritten != keeping.sent)
        callOnGuiThreadAfter(std::chrono::milliseconds(0), [self = shared_from_this()] { self->writeLatestAgain(); });
}

void ClipboardManager::State::writeLatestAgain() {
    if (!keeping.latest || !keeping.waiting || keeping.rewritten == keeping.sent) return;
    // Only the manager's own takeover is written over, never another
    // program's copy, reported or not yet.
    if (!ofClipboardManager(clipboardOwner())) return;
    keeping.rewritten = keeping.sent;
    if (takeSelection(Selection::Clipboard, *keeping.latest)) ownChanges.wrote(selectionOwnerWindow());
}

void ClipboardManager::State::settleKeeping() {
    std::vector<std::function<void()>> waiting;
    waiting.swap(keeping.whenSettled);
    for (auto& each : waiting) each();
}

void ClipboardManager::State::finishKeeping(std::function<void()> done) {
    const bool manager = clipboardManagerWindow() != 0;
    // A last copy made in the program's own text fields or pages is GTK's,
    // whose store at the end would wait 10 s for a manager that does not
    // answer: it is asked about here, within the same short wait, and GTK's
    // clipboard then lets go of it.
    const NativeWindow owner = ownClipboardOwner();
    if (owner != 0 && owner != ownChanges.writer()) keeping.toolkitWindow = owner;
    const NativeWindow toolkitWindow = keeping.toolkitWindow;
    if (manager && !keeping.waiting && toolkitWindow != 0 && owner == toolkitWindow) {
        const uint64_t request = ++keeping.sent;
        keeping.waiting =
            askClipboardManagerToKeep([self = shared_from_this(), request] { self->keepAnswered(request); });
    }
    auto finished = std::make_shared<bool>(false);
    auto finish = [finished, manager, toolkitWindow, done = std::move(done)] {
        if (*finished) return;
        *finished = true;
        if (manager) releaseToolkitClipboard(toolkitWindow);
        // Once the main loop has ended nothing would answer for what the
        // program still owns; what other programs own is left alone.
        releaseSelection(Selection::Clipboard);
        releaseSelection(Selection::Primary);
        done();
    };
    if (!keeping.waiting) {
        finish();
        return;
    }
    keeping.whenSettled.push_back(finish);
    callOnGuiThreadAfter(kKeepWaitAtEnd, finish);
}
