// Device A, a norvane-syncagent process, captures and pushes; device B, this
// process, learns of it through the push channel (a real mosquitto broker and
// build/tools/localcloud) and stores what the service confirms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <wx/image.h>

#include "base/digests.h"
#include "store/clipfile.h"
#include "support/sync_agent.h"
#include "support/temp_home.h"
#include "sync/push_channel.h"

namespace fs = std::filesystem;
using namespace norvane::test;

namespace {

// Two devices on one account: the SyncAgent member plays A and is driven by commands, while this
// process plays B through what PushChannel sets up. Each test stores on A and then checks B's row,
// found by the MD5 hash that A's store command returned.
class PushedFromA : public PushChannel {
protected:
    void SetUp() override {
        PushChannel::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the setup would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(a.ready()) << a.hello().dump();
        a.must("set", {{"config::api_root", cloud.root()},
                       {"config::ca_file", localCloudCa().string()},
                       {"setting::privacy::image_as_sensitive", false}});
        // Sign-in comes after the service address is set. The key hashes must then agree, since B
        // can only decrypt what A encrypts under the same key.
        a.must("signin", {{"token", "tokA"}, {"user_id", "7"}});
        // The account's key record, opened with the PIN, as a second device does.
        ASSERT_EQ(a.must("key", {{"pin", "1234"}}).value("key_hash", ""), E2EEManager::instance().keyHash());
    }

    // Built before SetUp runs, so a TempHome must already be current at construction.
    SyncAgent a{TempHome::current()->root() / "device-a"};
};

// Binary mode and rdbuf keep the content byte for byte, which the MD5 comparison relies on.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(PushedFromA, ATextReachesBDecrypted) {
    // Created before A stores, so a notice that arrives ahead of the wait is not missed.
    DeliveredNotices delivered;
    const std::string text = "copied on device A, 复制";
    const std::string hash = a.must("store", {{"text", text}}).value("file_hash", "");
    ASSERT_EQ(hash, md5Hex(text));
    ASSERT_TRUE(delivered.waitIncoming(hash));
    const clipobj row = storedRow(hash);
    EXPECT_EQ(row.content, text);
    EXPECT_FALSE(row.history_id.empty());
    EXPECT_EQ(*clipfile::read(row), text);
    EXPECT_EQ(row.change_timestamp, 0);
}

TEST_F(PushedFromA, AnImageArrivesThroughItsUploadAndADownload) {
    wxInitAllImageHandlers();
    wxImage image(40, 30);
    // Every channel fits a byte: at most 39 * 6 = 234, 29 * 8 = 232 and 39 ^ 24 = 63.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) image.SetRGB(x, y, x * 6, y * 8, (x ^ y) & 0xff);
    const fs::path png = TempHome::current()->root() / "picture.png";
    ASSERT_TRUE(image.SaveFile(png.string(), wxBITMAP_TYPE_PNG));
    const std::string bytes = fileBytes(png);

    DeliveredNotices delivered;
    const std::string hash = a.must("store", {{"image", png.string()}}).value("file_hash", "");
    // The hash covers the encoded PNG bytes, not the pixels, so re-encoding the picture anywhere
    // would break this and the later content check.
    ASSERT_EQ(hash, md5Hex(bytes));
    ASSERT_TRUE(delivered.waitIncoming(hash));
    const clipobj row = storedRow(hash);
    EXPECT_EQ(row.type, "image_png+zip+enc");
    EXPECT_EQ(row.file_ready, 1u);
    EXPECT_TRUE(row.local_file_ok);
    EXPECT_EQ(*clipfile::read(row), bytes);
    // Told of the upload, B downloaded the data file from the service.
    bool downloaded = false;
    for (const auto& entry : cloud.log())
        if (entry["path"] == "/download_file/" && entry["status"] == 200 &&
            entry["query"].get<std::string>().find("file_hash=" + hash) != std::string::npos)
            downloaded = true;
    EXPECT_TRUE(downloaded);
}

TEST_F(PushedFromA, ABrokerKilledWhileAPushesLosesNoClip) {
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) texts.push_back("pushed around a broker crash, " + std::to_string(i));
    a.must("store", {{"text", texts[0]}});
    // The first notice may or may not have got out by now, so nothing below depends on notices.
    broker.kill9();
    for (size_t i = 1; i < texts.size(); ++i) a.must("store", {{"text", texts[i]}});
    a.must("sync");
    // The service holds every clip.
    const nlohmann::json service = account();
    for (const std::string& text : texts) {
        bool held = false;
        for (const auto& item : service["items"]) held = held || item["file_hash"] == md5Hex(text);
        EXPECT_TRUE(held) << text;
    }
    ASSERT_TRUE(broker.restart());
    ASSERT_TRUE(waitSubscribed()) << broker.log();
    // B's next pull brings what the lost notices announced.
    const auto reply = pull();
    // The null test comes first because pull may return no reply to dereference.
    ASSERT_TRUE(reply && reply->code == 0);
    for (const std::string& text : texts) {
        const clipobj row = storedRow(md5Hex(text));
        EXPECT_EQ(row.content, text);
        EXPECT_TRUE(row.local_file_ok) << text;
    }
}

}  // namespace
