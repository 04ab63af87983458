// The program's writes kept by the desktop's clipboard manager: after each
// write the manager is asked to keep it, without waiting for its answer, so
// that the paste keys follow the write at once and the clipboard's changes
// meanwhile are captured as any other. The answer is heard in the main loop.
#include <chrono>
#include <utility>

#include <wx/clipbrd.h>

#include "capture/clipboard_manager.h"
#include "platform/clipboard_watch.h"

namespace {

// A manager's answer not heard within this long is given up: the writes made
// meanwhile are then asked about.
constexpr std::chrono::milliseconds kKeepAnswerWait{10000};
// At the end the program waits this long at most for an answer.
constexpr std::chrono::milliseconds kKeepWaitAtEnd{1000};

class SharedDataObject : public wxDataObject {
public:
    explicit SharedDataObject(std::shared_ptr<wxDataObject> data) : data_(std::move(data)) {}

    wxDataFormat GetPreferredFormat(Direction dir = Get) const override { return data_->GetPreferredFormat(dir); }
    size_t GetFormatCount(Direction dir = Get) const override { return data_->GetFormatCount(dir); }
    void GetAllFormats(wxDataFormat* formats, Direction dir = Get) const override {
        data_->GetAllFormats(formats, dir);
    }
    bool IsSupportedFormat(const wxDataFormat& format, Direction dir = Get) const override {
        return data_->IsSupportedFormat(format, dir);
    }
    size_t GetDataSize(const wxDataFormat& format) const override { return data_->GetDataSize(format); }
    bool GetDataHere(const wxDataFormat& format, void* buf) const override { return data_->GetDataHere(format, buf); }
    bool SetData(const wxDataFormat& format, size_t len, const void* buf) override {
        return data_->SetData(format, len, buf);
    }

private:
    std::shared_ptr<wxDataObject> data_;
};

}  // namespace

wxDataObject* ClipboardManager::State::sharedData(std::shared_ptr<wxDataObject> data) {
    return new SharedDataObject(std::move(data));
}

void ClipboardManager::State::keepWrite(std::shared_ptr<wxDataObject> data) {
    ++keeping.written;
    keeping.latest = std::move(data);
    if (!keeping.waiting) askToKeep();
}

void ClipboardManager::State::askToKeep() {
    if (!keeping.latest) return;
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
    // answer now with that earlier content. The last write is made again, and
    // the manager is asked about it once this request is done.
    if (owner != 0 && owner != ownChanges.writer() && keeping.waiting && keeping.asked != keeping.written &&
        keeping.latest)
        callOnGuiThreadAfter(std::chrono::milliseconds(0), [self = shared_from_this()] { self->writeLatestAgain(); });
}

void ClipboardManager::State::writeLatestAgain() {
    if (!keeping.latest) return;
    // A read of the clipboard is waiting for its answer in a loop of the
    // toolkit's: the write follows once it is done.
    if (wxTheClipboard->IsOpened()) {
        callOnGuiThreadAfter(std::chrono::milliseconds(20), [self = shared_from_this()] { self->writeLatestAgain(); });
        return;
    }
    if (wxTheClipboard->Open()) {
        if (wxTheClipboard->SetData(sharedData(keeping.latest))) ownChanges.wrote(ownClipboardOwner());
    }
    wxTheClipboard->Close();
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
        done();
    };
    if (!keeping.waiting) {
        finish();
        return;
    }
    keeping.whenSettled.push_back(finish);
    callOnGuiThreadAfter(kKeepWaitAtEnd, finish);
}
