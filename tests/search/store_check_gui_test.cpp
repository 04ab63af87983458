// The search window while the clip store's integrity check runs at start (held
// here by the store's test seam): the page's data requests, a thumbnail, the
// plugin popup, "save" and a paste are answered at once, and the pasted clip
// becomes the newest once the check has passed.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/mstream.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/paste_helper.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "menu/clip_menu.h"
#include "menu/menu_test_support.h"
#include "search/data_web_view_handler.h"
#include "search/search_frame.h"
#include "search/web_test_support.h"
#include "store/dbfetcher.h"

namespace fs = std::filesystem;
using namespace norvane::test;

namespace {

// How long the seam holds the check at most: a read that waits behind it is
// answered only after this, and then too late.
constexpr auto kHoldBound = std::chrono::seconds(20);

std::string pngOf(int width, int height) {
    wxImage image(width, height);
    image.SetRGB(wxRect(0, 0, width, height), 200, 90, 40);
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

class WhileTheStoreChecks : public MenuTest {
protected:
    void SetUp() override {
        wxInitAllImageHandlers();
        registerSimpleExtension();
        pictureData = pngOf(80, 40);
        picture = makeClip(pictureData, 150, "image_png");
        picture.content = "a picture";
        // The history of an earlier run, stored before this run opens the store.
        {
            dbfetcher earlier;
            for (clipobj* clip : {&older, &picture, &newest}) {
                EXPECT_TRUE(clipfile::save(dataOf(*clip), *clip));
                earlier.exec([&](sqlite::database& d) {
                    d << "insert into history (content, timestamp, file_hash, type, local_file_ok) values (?, ?, ?, "
                         "?, 1);"
                      << clip->content << clip->timestamp << clip->file_hash << clip->type;
                });
            }
        }
        held = std::make_shared<Hold>();
        dbfetcher::set_before_check([hold = held] {
            std::unique_lock<std::mutex> lock(hold->mutex);
            hold->reached = true;
            hold->changed.notify_all();
            hold->timedOut = !hold->changed.wait_for(lock, kHoldBound, [&] { return hold->released; });
        });
        dbfetcher::check_later_when_made();
        MenuTest::SetUp();
        std::unique_lock<std::mutex> lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(60), [&] { return held->reached; }));
    }
    void TearDown() override {
        release();
        clipDatabase().wait_for_check(std::chrono::seconds(60));
        MenuTest::TearDown();
        dbfetcher::set_before_check(nullptr);
    }

    void release() {
        {
            std::lock_guard<std::mutex> lock(held->mutex);
            held->released = true;
        }
        held->changed.notify_all();
    }
    // The check is still held: what ran before this was not waiting behind it.
    bool stillHeld() {
        std::lock_guard<std::mutex> lock(held->mutex);
        return !held->released && !held->timedOut &&
               clipDatabase().wait_for_check(std::chrono::milliseconds(0)) == dbfetcher::check_outcome::pending;
    }

    // The history newest first, read as the windows read it.
    static std::vector<std::string> readNewestFirst() {
        std::vector<std::string> hashes;
        clipDatabase().read([&](sqlite::database& d) {
            d << "select file_hash from history order by timestamp desc;" >>
                [&](std::string hash) { hashes.push_back(std::move(hash)); };
        });
        return hashes;
    }

    std::string dataOf(const clipobj& clip) { return clip.file_hash == picture.file_hash ? pictureData : clip.content; }

    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false;
        bool released = false;
        bool timedOut = false;
    };
    std::shared_ptr<Hold> held;
    std::string pictureData;
    clipobj older = makeClip("pasted while the store checks", 100, "text_txt");
    clipobj picture;
    clipobj newest = makeClip("the newest clip", 200, "text_txt");
};

}  // namespace

TEST_F(WhileTheStoreChecks, ThePagesReadsAndAPasteAreAnsweredAndThePasteMovesItsClipUpOnceTheCheckPasses) {
    DataWebViewHandler handler;
    auto data = run(handler, webRequest(webAddress(kDataHost, "/" + older.file_hash)));
    EXPECT_EQ(data->status(), 200);
    EXPECT_EQ(data->body(), older.content);
    EXPECT_TRUE(stillHeld()) << "the data request waited for the check";

    auto thumbnail = run(handler, webRequest(webAddress(kDataHost, "/" + picture.file_hash + "?size=thumbnail")));
    EXPECT_EQ(thumbnail->status(), 200);
    EXPECT_EQ(thumbnail->contentType(), "image/jpeg");
    EXPECT_TRUE(stillHeld()) << "the thumbnail waited for the check";

    SearchFrame* search = SearchFrame::instance();
    EXPECT_TRUE(search->buildPluginMenu(older.file_hash, kClipPluginOnClip));
    EXPECT_TRUE(stillHeld()) << "the plugin popup waited for the check";

    const fs::path downloads = fs::path(std::getenv("HOME")) / "Downloads";
    fs::create_directories(downloads);
    SettingsStore::instance().setString(SettingKeys::setting_generl_download_path, downloads.string());
    search->onBridgeMessage(wxString::FromUTF8(nlohmann::json{{"cmd", "save"}, {"value", older.file_hash}}.dump()));
    EXPECT_EQ(namesStartingWith(downloads, older.file_hash).size(), 1u);
    EXPECT_TRUE(stillHeld()) << "the save waited for the check";

    wxTextCtrl* target = targetWindow();
    PasteHelper::instance().rememberTarget();
    search->paste(older.file_hash);
    EXPECT_TRUE(stillHeld()) << "the paste waited for the check";
    EXPECT_TRUE(waitUntil([&] { return target->GetValue() == older.content; })) << target->GetValue();
    EXPECT_EQ(readNewestFirst().front(), newest.file_hash) << "nothing is written before the check has decided";

    release();
    EXPECT_EQ(clipDatabase().wait_for_check(std::chrono::seconds(60)), dbfetcher::check_outcome::passed);
    // The move queued behind the check has run by the time this read does.
    const auto order = hashesNewestFirst();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.front(), older.file_hash);
    EXPECT_NE(field("change_timestamp", older.file_hash), "0") << "the move is marked for the cloud";
}
