// The capture step after the clipboard read: what crosses from the GUI thread,
// and how a read clip reaches the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "store/clip_test_support.h"
#include "store/dbkeeper.h"
#include "store/favourite_manager.h"
#include "store/index_manager.h"
#include "store/interleave_support.h"

using namespace norvane::test;

namespace {

// The read is handed from the GUI thread to the capture queue, and both may
// drop their copy at the same time: it may hold plain values only, never a
// toolkit object, whose reference count is not atomic.
template <typename T>
struct IsPlain : std::bool_constant<std::is_arithmetic_v<T> || std::is_enum_v<T>> {};
template <>
struct IsPlain<std::string> : std::true_type {};
template <>
struct IsPlain<std::filesystem::path> : std::true_type {};
template <typename T>
struct IsPlain<std::vector<T>> : IsPlain<T> {};

template <typename... Member>
constexpr bool allPlain = (IsPlain<std::remove_cvref_t<Member>>::value && ...);

// Names every member: a member added to the read breaks the build here until
// it is listed, and so checked, too.
auto readHoldsOnlyPlainValues(ClipboardRead& read) {
    auto& [kind, text, imagePng, imageThumbnail, ownHash, files] = read;
    return std::bool_constant<allPlain<decltype(kind), decltype(text), decltype(imagePng), decltype(imageThumbnail),
                                       decltype(ownHash), decltype(files)>>{};
}
static_assert(std::is_aggregate_v<ClipboardRead>);
static_assert(decltype(readHoldsOnlyPlainValues(std::declval<ClipboardRead&>()))::value);

ClipboardRead textRead(const std::string& text) {
    ClipboardRead read;
    read.kind = ClipboardRead::Kind::Text;
    read.text = text;
    return read;
}

class CaptureStore : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }
    // Indexing of the stored clips finishes before the process exits.
    void TearDown() override {
        for (int round = 0; round < 10; ++round) syncOnQueue(clip::IndexManager::instance().queue(), [] {});
    }

    std::shared_ptr<ClipboardManager::State> state = std::make_shared<ClipboardManager::State>();
};

TEST_F(CaptureStore, DataFileThatCannotBeSavedStoresNothing) {
    const std::string hash = md5Hex("cannot be saved");
    const clipobj earlier = makeClip("earlier", 100, "text_txt+enc");
    dbkeeper::save(earlier);
    // "files_v1" is a plain file, so no data file can be written below it.
    const std::filesystem::path folder = filesV1Path("");
    std::filesystem::remove_all(folder);
    writeFile("in the way", folder);

    const std::string out = stdoutOf([&] { state->store(textRead("cannot be saved")); });
    EXPECT_EQ(out, "clip " + hash + " not stored: its data file could not be saved\n");
    EXPECT_EQ(column("select file_hash from history;"), std::vector<std::string>{earlier.file_hash});
    EXPECT_TRUE(AppInfo::instance().lastClipHash().hash.empty());
    EXPECT_TRUE(state->getLastHash().empty());

    // Once the data can be saved, the same content copied again is stored.
    removePath(folder, false);
    state->store(textRead("cannot be saved"));
    EXPECT_EQ(column("select file_hash from history order by timestamp desc;"),
              (std::vector<std::string>{hash, earlier.file_hash}));
    EXPECT_NE(column("select change_timestamp from history where file_hash = '" + hash + "';"),
              std::vector<std::string>{"0"});
}

// A favourite mark set while a capture has read the stored row but not yet
// written it back must survive the capture.
TEST_F(CaptureStore, MarkSetWhileCaptureStoresTheRowIsKept) {
    const std::string a = md5Hex("text A");
    state->store(textRead("text A"));
    state->store(textRead("text B"));
    dbkeeper::set_timestamp(a, 1000);
    dbkeeper::set_timestamp(md5Hex("text B"), 2000);
    {
        QueueAfterStatement between("clip_file_exist(file_hash, favourite) as clip_exist",
                                    [&] { FavouriteManager::setFavourite(a, 5000); });
        state->store(textRead("text A"));
        clipQueueIdle();
        ASSERT_TRUE(between.queued());
    }
    EXPECT_EQ(column("select favourite from history where file_hash = '" + a + "';"), std::vector<std::string>{"5000"});
    EXPECT_EQ(column("select file_hash from history order by timestamp desc limit 1;"), std::vector<std::string>{a});
}

}  // namespace
