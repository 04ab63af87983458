// The capture step after the clipboard read: what crosses from the GUI thread,
// and how a read clip reaches the store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/data_paths.h"
#include "base/digests.h"
#include "base/file_utils.h"
#include "capture/clipboard_manager.h"
#include "core/app_info.h"
#include "core/queues.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/failing_reads.h"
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
    auto& [kind, text, imagePng, imageThumbnail, ownHash, files, markedSecret] = read;
    return std::bool_constant<allPlain<decltype(kind), decltype(text), decltype(imagePng), decltype(imageThumbnail),
                                       decltype(ownHash), decltype(files), decltype(markedSecret)>>{};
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

// The store's reads can fail on purpose.
class UnreadableCaptureStore : public WithFailingReads<CaptureStore> {};

// A copy of a clip whose row fails its read once is not written over the row
// with the copy's bare fields: the row keeps its service id and favourite
// mark, and the copy counts as not stored. Copied again, the row reads and
// the clip moves to the top with what its row held.
TEST_F(UnreadableCaptureStore, ACopyOverARowThatCannotBeReadLeavesTheRow) {
    const std::string data = "copied again";
    clipobj held = makeClip(data, 100, "text_txt+enc");
    // A preview long enough to go on pages of its own, which only a read of
    // this row meets.
    held.content = std::string(12000, 'p');
    held.history_id = "h7";
    held.favourite = 50;
    ASSERT_TRUE(clipfile::save(data, held));
    const int64_t pagesBefore = clipPages().second;
    dbkeeper::save(held);
    const int64_t pagesAfter = clipPages().second;
    ASSERT_GE(pagesAfter - pagesBefore, 2);
    dbkeeper::save(makeClip("copied later", 200, "text_txt+enc"));
    std::set<int64_t> ownPages;
    for (int64_t page = pagesBefore + 1; page <= pagesAfter; ++page) ownPages.insert(page);
    const std::string row =
        "select history_id || ' ' || favourite || ' ' || timestamp from history where file_hash = '" + held.file_hash +
        "';";

    const int failedBefore = FailingReads::pagesFailed();
    failClipPages(ownPages, SQLITE_IOERR_READ, 1);
    const std::string out = stdoutOf([&] { state->store(textRead(data)); });
    EXPECT_EQ(FailingReads::pagesFailed(), failedBefore + 1);
    EXPECT_NE(out.find("clip " + held.file_hash + " not stored: its row could not be read\n"), std::string::npos)
        << out;
    EXPECT_EQ(column(row), std::vector<std::string>{"h7 50 100"});
    EXPECT_TRUE(state->getLastHash().empty());
    EXPECT_NE(AppInfo::instance().lastClipHash().hash, held.file_hash);

    state->store(textRead(data));
    const std::vector<std::string> after = column(row);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].substr(0, 6), "h7 50 ");
    EXPECT_GE(std::stoll(after[0].substr(6)), 200);
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, held.file_hash);
}

// The data folder on a small filesystem of its own, which the test fills up.
class CaptureOnFullDisk : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        folder = dataFolderPath();
        std::filesystem::create_directories(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0700") != 0)
            GTEST_SKIP() << "a small filesystem cannot be mounted here (" << std::strerror(errno)
                         << "); the test needs the right to mount, as root has";
        mounted = true;
        stdoutOf([] { clipDatabase(); });
        // The searches' connection reads while it opens, which holds the log.
        clipDatabase().reader_ready();
    }
    void TearDown() override {
        if (!mounted) return;
        for (int round = 0; round < 10; ++round) syncOnQueue(clip::IndexManager::instance().queue(), [] {});
        // The store stays open until the process ends.
        ::umount2(folder.c_str(), MNT_DETACH);
    }

    // Leaves one page free: a small data file still fits, the database's
    // log cannot grow (it is emptied first, so its next write needs space).
    void fill() {
        int blocked = -1;
        clipDatabase().exec([&](sqlite::database& d) {
            d << "pragma wal_checkpoint(TRUNCATE);" >> [&](int busy, int, int) { blocked = busy; };
        });
        ASSERT_EQ(blocked, 0) << "the log could not be emptied";
        ASSERT_EQ(std::filesystem::file_size(dataPath("clip.db-wal")), 0u);
        struct statvfs info {};
        ASSERT_EQ(::statvfs(folder.c_str(), &info), 0);
        const off_t page = static_cast<off_t>(info.f_frsize);
        const off_t free = static_cast<off_t>(info.f_bavail) * page;
        ASSERT_GT(free, page);
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::posix_fallocate(fd, 0, free - page), 0);
        ::close(fd);
    }
    void makeRoom() { std::filesystem::remove(filler()); }
    std::filesystem::path filler() const { return folder / "filler"; }

    std::filesystem::path folder;
    bool mounted = false;
};

// A copy whose data file fitted but whose row the full disk refused is not
// taken for stored: copied again once there is room, it is stored, whether
// the program ran on meanwhile or started again (fresh capture state, the
// settings as they were left).
TEST_P(CaptureOnFullDisk, CopyRefusedByTheStoreIsStoredWhenCopiedAgain) {
    const bool restart = GetParam();
    const std::string text = "refused by a full disk";
    const std::string hash = md5Hex(text);
    auto state = std::make_shared<ClipboardManager::State>();

    fill();
    const std::string out = stdoutOf([&] { state->store(textRead(text)); });
    EXPECT_NE(out.find("database or disk is full"), std::string::npos) << out;
    EXPECT_NE(out.find("clip " + hash + " not stored: its row could not be saved\n"), std::string::npos) << out;
    ASSERT_EQ(column("select file_hash from history;"), std::vector<std::string>{});
    EXPECT_TRUE(fileExists(filesV1Path(hash)));
    EXPECT_TRUE(state->getLastHash().empty());
    EXPECT_NE(AppInfo::instance().lastClipHash().hash, hash);

    makeRoom();
    if (restart) state = std::make_shared<ClipboardManager::State>();
    state->store(textRead(text));
    EXPECT_EQ(column("select file_hash from history;"), std::vector<std::string>{hash});
    EXPECT_NE(column("select change_timestamp from history where file_hash = '" + hash + "';"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(AppInfo::instance().lastClipHash().hash, hash);
}

INSTANTIATE_TEST_SUITE_P(Runs, CaptureOnFullDisk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "AfterARestart" : "InTheSameRun";
                         });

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
