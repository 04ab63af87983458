// Clip arrival and removal: the present-file mark, the work list, the
// arrival notification, and removal of the files and the index entry.
#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "core/notification_center.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"
#include "store/dbkeeper.h"
#include "store/index_test_support.h"
#include "store/search_wrapper.h"
#include "support/semaphore.h"

namespace {

namespace fs = std::filesystem;
using norvane::test::barrier;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::drained;
using norvane::test::listed;
using norvane::test::makeClip;
using norvane::test::stdoutOf;

// Opening the database through clipDatabase() registers the tokenizer before the first use of the
// connection, an order the full-text index depends on. Whatever the opening prints is captured and
// dropped.
class Arrival : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
    }

    // Gives one "category=flag" string per row of the hash. Sorting by category puts "favourite"
    // before "history", so the expected lists have a fixed order.
    static std::vector<std::string> localFlags(const std::string& hash) {
        return column("select category || '=' || local_file_ok from history where file_hash = '" + hash +
                      "' order by category;");
    }
};

TEST_F(Arrival, IncomingOkMarksEveryRowListsTheClipAndPostsItsHash) {
    clipobj clip = makeClip("arrived from the cloud 你好", 100);
    dbkeeper::save(clip);
    clipobj favourite = clip;
    favourite.category = "favourite";
    dbkeeper::save(favourite);
    // Both rows were saved before the data file existed, so they start with 0. Saving the file
    // afterwards does not touch them; incoming_ok() has to.
    ASSERT_EQ(localFlags(clip.file_hash), (std::vector<std::string>{"favourite=0", "history=0"}));
    ASSERT_TRUE(clipfile::save(clip.content, clip));

    norvane::test::Semaphore delivered;
    std::string received;
    // Only the address matters: it identifies the observer when it is added and again when it is
    // removed.
    static int observer;
    NotificationCenter::instance().addObserver(&observer, NotificationNames::data_incoming_ok,
                                               [&](std::shared_ptr<void> payload) {
                                                   // The payload is a type-erased string holding the
                                                   // file hash. It is stored before the signal, so the
                                                   // test may read it once wait() has returned.
                                                   received = *std::static_pointer_cast<std::string>(payload);
                                                   delivered.signal();
                                               });

    clip.incoming_ok();
    EXPECT_EQ(localFlags(clip.file_hash), (std::vector<std::string>{"favourite=1", "history=1"}));
    EXPECT_FALSE(clip.local_file_ok) << "the record itself is left as it was";
    ASSERT_TRUE(delivered.wait());
    EXPECT_EQ(received, clip.file_hash);
    // The callback refers to locals of this test, so it must be unregistered before they go out of
    // scope.
    NotificationCenter::instance().removeObserver(&observer, NotificationNames::data_incoming_ok);

    ASSERT_TRUE(drained());
    // Indexing happens after incoming_ok() returns, hence the wait for drained(). Two rows share
    // the hash, yet the index holds one entry.
    EXPECT_EQ(column("select txt from search;"), (std::vector<std::string>{clip.content}));
    // The same entry is found by the Chinese text, by its full pinyin and by the pinyin initials.
    for (const char* text : {"你好", "nihao", "nh"}) EXPECT_EQ(clip::Searchwrapper::count(text, false), 1) << text;
}

TEST_F(Arrival, AFileMarkedMissingIsNotListed) {
    clipobj clip = makeClip("gone again", 100);
    ASSERT_TRUE(clipfile::save(clip.content, clip));
    // Here the data file comes first, so the saved row is marked present from the start, unlike in
    // the test above.
    dbkeeper::save(clip);
    ASSERT_EQ(localFlags(clip.file_hash), (std::vector<std::string>{"history=1"}));

    clip.set_local_file_ok(false);
    EXPECT_EQ(localFlags(clip.file_hash), (std::vector<std::string>{"history=0"}));
    barrier();
    barrier();
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(column("select hash from search;").empty());

    // Marking the file present is enough to get the clip indexed; incoming_ok() is not called in
    // this test.
    clip.set_local_file_ok(true);
    EXPECT_EQ(localFlags(clip.file_hash), (std::vector<std::string>{"history=1"}));
    ASSERT_TRUE(drained());
    EXPECT_EQ(column("select hash from search;"), (std::vector<std::string>{clip.file_hash}));
}

TEST_F(Arrival, RemovalClearsTheFilesAndTheLastRowTakesTheIndexEntry) {
    clipobj clip = makeClip("to be removed", 100, "file_txt");
    clip.file_name = "removed.txt";
    clip.favourite = 7;
    // Without a key hash enc_name() is empty, and there would be no name for the file in encsPath.
    clip.key_hash = "key";
    ASSERT_TRUE(clipfile::save("file data", clip));
    dbkeeper::save(clip);
    // Same hash, other category: two rows share one set of files and one index entry.
    clipobj second = clip;
    second.category = "favourite";
    dbkeeper::save(second);
    clipfile::export_file(clip);
    writeFile("enc", encsPath(clip.enc_name()));
    writeFile("thumb", previewsV1Path("thumb_" + clip.file_hash + ".png"));
    writeFile("other", previewsV1Path("other.png"));
    clip.incoming_ok();
    // The entry must be in the index before the removal, or its later absence would prove nothing.
    ASSERT_TRUE(drained());
    ASSERT_EQ(clip::Searchwrapper::count("removed", false), 1);

    const fs::path files[] = {filesV1Path(clip.file_hash), favouritePath(clip.file_hash), encsPath(clip.enc_name()),
                              previewsPath("removed.txt"), previewsV1Path("thumb_" + clip.file_hash + ".png")};
    // The files go with the first row removed, even though the favourite row still has the same
    // hash. The index entry stays until no row holds that hash. The unrelated other.png shows that
    // only the clip's own thumbnail is deleted.
    clip.remove();
    for (const fs::path& file : files) EXPECT_FALSE(fileExists(file)) << file;
    EXPECT_TRUE(fileExists(previewsV1Path("other.png")));
    // The lookup tells rows apart by more than the hash, since the favourite row is still stored.
    EXPECT_TRUE(dbkeeper::exists(clip).absent());
    EXPECT_EQ(column("select hash from search;"), (std::vector<std::string>{clip.file_hash}))
        << "the favourite row still holds the hash";

    second.remove();
    EXPECT_TRUE(dbkeeper::exists(second).absent());
    // There is no wait here: the entry must already be gone when the index is read straight after
    // remove().
    EXPECT_TRUE(column("select hash from search;").empty());
    EXPECT_TRUE(clip::Searchwrapper::search("removed")->empty());
    EXPECT_EQ(clip::Searchwrapper::count("removed", false), 0);
}

}  // namespace
