// The clipboard tests' fixture: the clip database open, the listener running,
// outside programs (xclip) owning the clipboard, and waits that pump the
// toolkit's event loop until a condition holds or a deadline passes.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdk.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "platform/clipboard_watch.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_manager.h"
#include "support/event_loop.h"
#include "support/subprocess.h"

namespace norvane::test {

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        wxInitAllImageHandlers();
        clipDatabase();
        if (listenFromStart) manager = ClipboardManager::instance();
        folder = std::filesystem::path(std::getenv("HOME")) / "copies";
        std::filesystem::create_directories(folder);
    }

    // Indexing of the stored clips finishes before the process exits: a step
    // still running while the libraries clean up at exit would crash.
    void TearDown() override {
        if (manager != nullptr) captureQueueIdle();
        for (int round = 0; round < 10; ++round) syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    }

    // An outside program takes the clipboard with `bytes` offered as `target`.
    // With the listener running, returns when its capture of the change has run.
    void copy(const std::string& bytes, const std::string& target = "UTF8_STRING") {
        const uint64_t before = manager != nullptr ? manager->capturesRun() : 0;
        const auto file = folder / ("offer" + std::to_string(owners.size()));
        writeBytes(file, bytes);
        owners.push_back(std::make_unique<Subprocess>(
            std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-t", target, file.string()}));
        // Owners started one after the other must take the clipboard in that order.
        ASSERT_TRUE(waitUntil([&] { return paste(target) == bytes; }));
        if (manager != nullptr) {
            ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > before; }));
        }
    }

    // The xclip that owned the clipboard last quits.
    // Returns when the listener's capture of that change has run.
    void ownerQuits() {
        const uint64_t before = manager->capturesRun();
        owners.back()->stop();
        ASSERT_TRUE(waitUntil([&] { return manager->capturesRun() > before; }));
    }

    // What an outside program reads from the clipboard as `target`. The event
    // loop runs meanwhile, so that this process can answer when it owns the clipboard.
    static std::string paste(const std::string& target) { return readSelection("clipboard", target); }
    // ... and from PRIMARY.
    static std::string primary(const std::string& target) { return readSelection("primary", target); }
    static std::string readSelection(const std::string& selection, const std::string& target) {
        auto reader = std::async(std::launch::async, [selection, target] {
            return runCommand({"xclip", "-selection", selection, "-o", "-t", target}).out;
        });
        waitUntil([&] { return reader.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return reader.get();
    }

    static int64_t rows() { return scalar("select count(*) from history;"); }
    static std::vector<std::string> hashesNewestFirst() {
        return column("select file_hash from history order by timestamp desc;");
    }
    static std::string field(const std::string& column_name, const std::string& hash) {
        auto values = column("select " + column_name + " from history where file_hash = '" + hash + "';");
        return values.empty() ? "<none>" : values.front();
    }

    // Waits until a capture has stored the clip of `hash` and finished.
    bool captured(const std::string& hash) {
        return waitUntil(
                   [&] { return manager->lastHash() == hash && AppInfo::instance().lastClipHash().hash == hash; }) &&
               captureQueueIdle();
    }
    // Everything queued on the capture queue so far has run.
    bool captureQueueIdle() {
        auto done = std::make_shared<std::atomic<bool>>(false);
        dispatch_async(manager->captureQueue(), [done] { *done = true; });
        return waitUntil([&] { return done->load(); });
    }

    // Every change of the clipboard's owner made so far has reached the
    // listener, and every capture it scheduled has run: the display has
    // reported the changes (a round trip), the toolkit has handled the
    // reports (they come before the loop's idle calls), a wait as long as a
    // capture's, set after them, has ended (timers of one delay end in the
    // order they were set) and the captures queued by then are done.
    bool allChangesHandled() {
        gdk_display_sync(gdk_display_get_default());
        bool reported = false;
        wxTheApp->CallAfter([&] { reported = true; });
        if (!waitUntil([&] { return reported; })) return false;
        bool waited = false;
        callOnGuiThreadAfter(std::chrono::milliseconds(ClipboardManager::kCaptureDelayNs / 1000000),
                             [&] { wxTheApp->CallAfter([&] { waited = true; }); });
        return waitUntil([&] { return waited; }) && captureQueueIdle();
    }

    bool listenFromStart = true;
    ClipboardManager* manager = nullptr;
    std::filesystem::path folder;
    std::vector<std::unique_ptr<Subprocess>> owners;
};

}  // namespace norvane::test
