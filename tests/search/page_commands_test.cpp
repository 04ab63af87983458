// The command host on a seeded store: listing and counting both tabs with and
// without a keyword, the change commands with their window and cloud steps,
// info, and the requests it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/data_paths.h"
#include "base/local_container.h"
#include "base/text.h"
#include "core/queues.h"
#include "core/setting_keys.h"
#include "core/settings_store.h"
#include "search/api_web_view_handler.h"
#include "search/search_services.h"
#include "search/web_test_support.h"
#include "store/failing_reads.h"
#include "store/favourite_manager.h"
#include "store/search_wrapper.h"

namespace fs = std::filesystem;
using norvane::test::clipDatabase;
using norvane::test::column;
using norvane::test::failClipReads;
using norvane::test::FailingReads;
using norvane::test::pageRequest;
using norvane::test::run;
using norvane::test::stdoutOf;
using norvane::test::storeClip;
using norvane::test::webRequest;
using norvane::test::WithFailingReads;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

// What the page commands asked of the window and the cloud.
struct Calls {
    // Counters are atomic and the vectors are filled under guard, so a service may be called on
    // another thread than the test's. The tests read the vectors without the lock, after the
    // command has returned.
    std::atomic<int> freeze{0}, thaw{0}, startLoading{0}, stopLoading{0}, pushWorker{0};
    std::mutex guard;
    // Copies of the clips as they were at the call, so a test can still check a field such as
    // history_id after the row is gone.
    std::vector<clipobj> favouriteChanged, cloudDeleted;
};

// Each test sends commands to the handler and then checks three things: the reply, the store, and
// the steps counted in calls. cloudDelete is left unset here; a test that needs a cloud sets its
// own.
class PageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        stdoutOf([] { clipDatabase(); });
        SearchServices& s = searchServices();
        // Starts from empty services, so that nothing a former test installed is still in place.
        s = SearchServices();
        s.freeze = [this] { ++calls.freeze; };
        s.thaw = [this] { ++calls.thaw; };
        s.startLoading = [this] { ++calls.startLoading; };
        s.stopLoading = [this] { ++calls.stopLoading; };
        s.runPushWorker = [this] { ++calls.pushWorker; };
        s.dragSupported = [] { return true; };
        s.favouriteChanged = [this](const clipobj& clip) {
            std::lock_guard<std::mutex> lock(calls.guard);
            calls.favouriteChanged.push_back(clip);
        };
    }
    // The installed functions capture this, so they must go before the fixture does.
    void TearDown() override { searchServices() = SearchServices(); }

    // The command's name travels as a header beside its arguments; the path is the same for every
    // command.
    std::shared_ptr<norvane::test::RecordingReply> command(const std::string& name, Headers headers = {}) {
        headers.emplace_back("command", name);
        return run(handler, pageRequest(kApiHost, "/", std::move(headers)));
    }
    // Parsing throws on a body that is not JSON, so a refused or failed listing fails the test
    // instead of passing for an empty list.
    nlohmann::json list(Headers headers) {
        auto reply = command("line_clips", std::move(headers));
        EXPECT_EQ(reply->contentType(), "application/octet-stream; charset=utf-8");
        return nlohmann::json::parse(reply->body());
    }
    // Keeps the order of the listing, so comparing the result checks the sorting as well as the
    // choice of clips.
    static std::vector<std::string> hashes(const nlohmann::json& list) {
        std::vector<std::string> out;
        for (const auto& clip : list) out.push_back(clip["file_hash"]);
        return out;
    }
    // Seven history texts (the newest first in `texts`), two of them favourites, all indexed.
    void seed() {
        // Timestamps rise with i, from 1000 to 1006, so clip 6 is the newest. Clips 1, 3 and 5
        // hold the word "odd"; clips 2 and 5 become favourites.
        for (int i = 0; i < 7; ++i) {
            clipobj clip =
                storeClip("seeded text " + std::to_string(i) + (i % 2 ? " odd" : " even"), "text_txt", 1000 + i);
            // The index gets the same words as the stored clip; the keyword cases below look for
            // them.
            clip::Searchwrapper::index(clip.file_hash, "seeded text " + std::to_string(i) + (i % 2 ? " odd" : " even"));
            if (i == 2 || i == 5) {
                clip.favourite = 5000 + i;
                FavouriteManager::setFavourite(clip.file_hash, clip.favourite);
            }
            // Inserting at the front turns the oldest-first loop into a newest-first list.
            texts.insert(texts.begin(), clip);
        }
    }
    // Turns a seed number into its place in texts: clip 6 is at 0, clip 5 at 1, clip 0 at 6.
    // Without seed() the list is empty and at() throws.
    std::string hashOf(int i) const { return texts.at(static_cast<size_t>(6 - i)).file_hash; }

    ApiWebViewHandler handler;
    Calls calls;
    std::vector<clipobj> texts;
};

}  // namespace

// A page holds five clips, so the seven seeded ones fill page 0, leave two for page 1 and none for
// page 2.
TEST_F(PageCommands, ListsPagesOfBothTabsWithAndWithoutKeyword) {
    seed();
    // Keywords are sent as base64.
    const std::string odd = base64Encode("odd", 3);
    struct Case {
        Headers headers;
        std::vector<int> clips;
    };
    // Values that cannot be used fall back to the default rather than failing: line "x1" gives the
    // first page, an isFav other than "1" gives the history tab, and a keyword that does not
    // decode to text lists everything. With "odd" and favourites together only clip 5 is left,
    // since clip 2 is even.
    const Case cases[] = {
        {{}, {6, 5, 4, 3, 2}},
        {{{"line", "0"}}, {6, 5, 4, 3, 2}},
        {{{"line", "1"}}, {1, 0}},
        {{{"line", "2"}}, {}},
        {{{"line", "x1"}}, {6, 5, 4, 3, 2}},
        {{{"isFav", "1"}}, {5, 2}},
        {{{"isFav", "true"}}, {6, 5, 4, 3, 2}},
        {{{"isFav", "2"}}, {6, 5, 4, 3, 2}},
        {{{"keyword", odd}}, {5, 3, 1}},
        {{{"keyword", odd}, {"isFav", "1"}}, {5}},
        {{{"keyword", odd}, {"line", "1"}}, {}},
        {{{"keyword", "not base64!"}}, {6, 5, 4, 3, 2}},
        {{{"keyword", base64Encode("\xff\xfe", 2)}}, {6, 5, 4, 3, 2}},
        {{{"keyword", "b2Rk\xc3\xa9"}}, {6, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (int i : c.clips) expected.push_back(hashOf(i));
        EXPECT_EQ(hashes(list(c.headers)), expected) << (c.headers.empty() ? "" : c.headers[0].second);
    }

    // The total counts pages, not clips, and rounds up: 7 clips make 2 pages, 2 favourites make 1,
    // the 3 odd texts make 1. A keyword without a match gives 0, while an unreadable one counts as
    // none and gives 2 again.
    const std::pair<Headers, std::string> totals[] = {
        {{}, "{\"total\": 2}"},
        {{{"isFav", "1"}}, "{\"total\": 1}"},
        {{{"keyword", odd}}, "{\"total\": 1}"},
        {{{"keyword", base64Encode("seeded", 6)}}, "{\"total\": 2}"},
        {{{"keyword", base64Encode("absent", 6)}}, "{\"total\": 0}"},
        {{{"keyword", "!!"}}, "{\"total\": 2}"},
    };
    // Bodies are compared as text, so the space after the colon is part of what is checked.
    for (const auto& [headers, body] : totals) {
        auto reply = command("total_line", headers);
        EXPECT_EQ(reply->body(), body);
        EXPECT_EQ(reply->contentType(), "application/octet-stream; charset=utf-8");
    }
}

// Nothing stored means zero pages, not one empty page, and a listing that is still a valid JSON
// array.
TEST_F(PageCommands, AnEmptyStoreCountsNoPages) {
    EXPECT_EQ(command("total_line")->body(), "{\"total\": 0}");
    EXPECT_EQ(command("line_clips")->body(), "[]");
}

TEST_F(PageCommands, ListEntriesAreCompactWithTheirShortContent) {
    const std::string longText = "第一行\n" + std::string(200, 'x') + " 结尾";
    // The four clips are stored with rising timestamps, so they come back in reverse: the file is
    // entry 0, the image 1, the private text 2 and this long text 3.
    const clipobj text = storeClip(longText, "text_txt", 1000);
    clipobj secret = storeClip("private words", "text_txt", 1001);
    // The private mark does not hide a clip from the page: it is listed with its words and with
    // secret set.
    dbkeeper::set_secret(secret, true);
    const clipobj image = storeClip("png bytes", "image_png+zip+enc", 1002, "BASE64THUMB");
    const clipobj file =
        storeClip("file data", "file_pdf+zip+enc", 1003, "", "一个很长很长的文件名字用来测试列表里的短名.pdf");
    const std::string body = command("line_clips")->body();
    const auto entries = nlohmann::json::parse(body);
    // Stops here on a wrong count, because the lines below index the entries.
    ASSERT_EQ(entries.size(), 4u);
    // The json type sorts its keys and dump() adds no spaces, so parsing the body and writing it
    // again gives the form to compare with.
    EXPECT_EQ(body, entries.dump());  // compact, keys in order, UTF-8 as it is
    EXPECT_EQ(entries[0]["content"], shortText(file.file_name, 24));
    EXPECT_EQ(entries[1]["content"], "BASE64THUMB");
    EXPECT_EQ(entries[2]["content"], "private words");
    EXPECT_EQ(entries[2]["secret"], true);
    EXPECT_EQ(entries[3]["content"], shortText(longText, 24));
    EXPECT_NE(body.find("第一行"), std::string::npos);
    // A field added to or taken from the list entries changes this number.
    EXPECT_EQ(entries[3].size(), 13u);
}

TEST_F(PageCommands, TextPreviewIsCachedAndReadBack) {
    const clipobj clip = storeClip("a text that will be shortened for the list row of the page", "text_txt", 1000);
    // The name holds both the length and the hash, so a preview cut to another length would need a
    // file of its own.
    const fs::path cache = previewsV1Path("text_short_24_" + clip.file_hash);
    const std::string preview = textPreview(clip, 24);
    EXPECT_EQ(preview, shortText("a text that will be shortened for the list row of the page", 24));
    ASSERT_TRUE(fs::exists(cache));
    // The cache file is stored encrypted, so it is read through localDecryptFile and not compared
    // as plain bytes.
    EXPECT_EQ(*localDecryptFile(cache), preview);
    // Later listings read the cache, not the data file.
    fs::remove(filesV1Path(clip.file_hash));
    // With the data file gone, the same answer can only come from the cache.
    EXPECT_EQ(textPreview(clip, 24), preview);
    EXPECT_EQ(command("line_clips")->body().find(preview) != std::string::npos, true);

    // A text of nothing but white space has an empty preview, and no cache file is written for it.
    const clipobj blank = storeClip(" \n\t ", "text_txt", 1001);
    EXPECT_EQ(textPreview(blank, 24), "");
    EXPECT_FALSE(fs::exists(previewsV1Path("text_short_24_" + blank.file_hash)));
    // The copy keeps the hash whose preview is already cached, so the empty answer shows that the
    // type decides before the cache is used.
    clipobj image = clip;
    image.type = "image_png";
    EXPECT_EQ(textPreview(image, 24), "");
    // Shorter than "text": a type that is only the beginning of the word does not count as text.
    image.type = "tex";
    EXPECT_EQ(textPreview(image, 24), "");
    // Writing the cache leaves no temporary file behind.
    EXPECT_TRUE(norvane::test::namesStartingWith(tmpPath("", false), "").empty());
}

TEST_F(PageCommands, FavouriteMarksAndUnmarksOnlyAStoredClip) {
    clipobj clip = storeClip("favourite me", "text_txt", 1000);
    struct Case {
        Headers headers;
        std::string body;
        bool favourite;
    };
    // The rows run in order on one clip, and the last column is its state after each: marked,
    // unmarked, marked by a larger number, unmarked by a missing header. The last three are
    // refused for an unknown hash, a non-hex digit and no hash, and leave it unmarked.
    const Case cases[] = {
        {{{"file_hash", clip.file_hash}, {"favourite", "1"}}, "{\"code\": 0}", true},
        {{{"file_hash", clip.file_hash}, {"favourite", "0"}}, "{\"code\": 0}", false},
        {{{"file_hash", clip.file_hash}, {"favourite", "1712345678"}}, "{\"code\": 0}", true},
        {{{"file_hash", clip.file_hash}}, "{\"code\": 0}", false},
        {{{"file_hash", md5Hex("not stored")}, {"favourite", "1"}}, "{\"code\": 1}", false},
        {{{"file_hash", clip.file_hash.substr(0, 31) + "G"}, {"favourite", "1"}}, "{\"code\": 1}", false},
        {{{"favourite", "1"}}, "{\"code\": 1}", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        EXPECT_EQ(command("favourite", c.headers)->body(), c.body) << n;
        clipobj stored;
        stored.file_hash = clip.file_hash;
        // A clip with only its hash filled in is enough to read the stored row.
        ASSERT_TRUE(dbkeeper::fetch(stored).present());
        // Only the sign counts: a favourite is a value above zero, whatever number was sent.
        EXPECT_EQ(stored.favourite > 0, c.favourite) << n;
        // The mark lives in two places, the row and a file under favouritePath, and both must
        // agree after each request.
        EXPECT_EQ(fs::exists(favouritePath(clip.file_hash)), c.favourite) << n;
        // Each request, refused ones included, freezes the window once and thaws it once; a missed
        // thaw would show here as n - 1.
        EXPECT_EQ(calls.freeze, n);
        EXPECT_EQ(calls.thaw, n);
    }
    // Four of the seven requests were accepted, and only those are passed on.
    EXPECT_EQ(calls.favouriteChanged.size(), 4u);

    // A private clip never sent is marked locally only.
    clipobj secret = storeClip("private favourite", "text_txt", 1001);
    dbkeeper::set_secret(secret, true);
    // The count stays at four although the command succeeds, so this mark was not announced.
    EXPECT_EQ(command("favourite", {{"file_hash", secret.file_hash}, {"favourite", "1"}})->body(), "{\"code\": 0}");
    EXPECT_EQ(calls.favouriteChanged.size(), 4u);
}

TEST_F(PageCommands, APathInTheHashLeavesOtherFilesAlone) {
    const fs::path victim = dataPath("victim");
    // The temporary stream closes at the end of the statement, so the words are on disk before the
    // first command runs.
    std::ofstream(victim) << "keep me";
    std::ofstream(libraryPath("", false) / "victim") << "keep me too";
    // Relative paths, an absolute one, the parent folder alone and an empty hash: none is a hash
    // of a clip, so each command answers code 1.
    for (const char* hash : {"../../victim", "../victim", "/victim", "..", ""}) {
        // Marking creates a file named after the hash and unmarking removes it, so both directions
        // are tried.
        for (const char* mark : {"1", "0"})
            EXPECT_EQ(command("favourite", {{"file_hash", hash}, {"favourite", mark}})->body(), "{\"code\": 1}");
        EXPECT_EQ(command("unsecret", {{"file_hash", hash}})->body(), "{\"code\": 1}");
        EXPECT_EQ(command("delete", {{"file_hash", hash}})->body(), "{\"code\": 1}");
    }
    EXPECT_EQ(norvane::test::fileBytes(victim), "keep me");
    EXPECT_EQ(norvane::test::fileBytes(libraryPath("", false) / "victim"), "keep me too");
    EXPECT_FALSE(fs::exists(favouritePath("victim")));
    EXPECT_TRUE(calls.favouriteChanged.empty());
}

TEST_F(PageCommands, UnsecretClearsThePrivateMarkAndStartsThePush) {
    clipobj clip = storeClip("was private", "text_txt", 1000);
    dbkeeper::set_secret(clip, true);
    EXPECT_EQ(command("unsecret", {{"file_hash", clip.file_hash}})->body(), "{\"code\": 0}");
    clipobj stored;
    stored.file_hash = clip.file_hash;
    ASSERT_TRUE(dbkeeper::fetch(stored).present());
    EXPECT_FALSE(stored.secert);
    // The push worker starts once for the clip whose mark was cleared; the absent hash below
    // leaves the count at 1, though it still freezes and thaws the window.
    EXPECT_EQ(calls.pushWorker, 1);
    EXPECT_EQ(command("unsecret", {{"file_hash", md5Hex("absent")}})->body(), "{\"code\": 1}");
    EXPECT_EQ(calls.pushWorker, 1);
    EXPECT_EQ(calls.freeze, 2);
    EXPECT_EQ(calls.thaw, 2);
}

TEST_F(PageCommands, DeleteLocallyOrThroughTheCloud) {
    // The answer the cloud will give, changed between the requests below.
    std::atomic<bool> cloudAnswer{true};
    searchServices().cloudDelete = [&](const clipobj& clip, std::function<void(bool)> done) {
        {
            std::lock_guard<std::mutex> lock(calls.guard);
            calls.cloudDeleted.push_back(clip);
        }
        // The answer comes later, from the main queue, so the command has to wait for it before
        // replying. The value is taken now, at the time of the call.
        dispatch_async(fakeMainQueue(), [done, ok = cloudAnswer.load()] { done(ok); });
    };
    const auto stored = [](const clipobj& clip) {
        clipobj probe;
        probe.file_hash = clip.file_hash;
        return dbkeeper::fetch(probe).present();
    };
    // Without a history id the clip is known only here, so the row and its data file go without
    // asking the cloud.
    const clipobj local = storeClip("local only", "text_txt", 1000);
    EXPECT_EQ(command("delete", {{"file_hash", local.file_hash}})->body(), "{\"code\": 0}");
    EXPECT_FALSE(stored(local));
    EXPECT_FALSE(fs::exists(filesV1Path(local.file_hash)));
    EXPECT_TRUE(calls.cloudDeleted.empty());

    clipobj pushed = storeClip("pushed", "text_txt", 1001);
    // The history id is what sends the delete through the cloud first.
    dbkeeper::set_history_id("h-1", pushed.file_hash);
    cloudAnswer = false;
    // Code 2 means the cloud did not delete, and the clip stays, so the same request can be
    // repeated and succeeds below.
    EXPECT_EQ(command("delete", {{"file_hash", pushed.file_hash}})->body(), "{\"code\": 2}");
    EXPECT_TRUE(stored(pushed));
    ASSERT_EQ(calls.cloudDeleted.size(), 1u);
    EXPECT_EQ(calls.cloudDeleted[0].history_id, "h-1");
    cloudAnswer = true;
    EXPECT_EQ(command("delete", {{"file_hash", pushed.file_hash}})->body(), "{\"code\": 0}");
    EXPECT_FALSE(stored(pushed));
    EXPECT_FALSE(fs::exists(filesV1Path(pushed.file_hash)));

    clipobj orphanCloud = storeClip("no cloud", "text_txt", 1002);
    dbkeeper::set_history_id("h-2", orphanCloud.file_hash);
    // A clip with a history id and no cloud to ask is treated like a cloud refusal: code 2, and
    // nothing is removed locally.
    searchServices().cloudDelete = nullptr;
    EXPECT_EQ(command("delete", {{"file_hash", orphanCloud.file_hash}})->body(), "{\"code\": 2}");
    EXPECT_TRUE(stored(orphanCloud));
    EXPECT_EQ(command("delete", {{"file_hash", md5Hex("absent")}})->body(), "{\"code\": 1}");

    // Five deletes were sent, three of them failing, and the loading sign was started and stopped
    // for each.
    EXPECT_EQ(calls.startLoading, 5);
    EXPECT_EQ(calls.stopLoading, 5);
}

// The store's reads can fail on purpose.
class UnreadablePageCommands : public WithFailingReads<PageCommands> {};

// A change command whose clip cannot be read changes nothing and fails as a
// request, so that the page says the operation failed and keeps its list,
// rather than saying the clip is gone; the window is let go as after any
// command. Once the clip reads, the same commands work.
TEST_F(UnreadablePageCommands, ACommandOnAClipThatCannotBeReadChangesNothingAndFails) {
    // This cloud would agree at once, so a delete that wrongly went ahead would be recorded and
    // would remove the clip.
    searchServices().cloudDelete = [this](const clipobj& clip, std::function<void(bool)> done) {
        {
            std::lock_guard<std::mutex> lock(calls.guard);
            calls.cloudDeleted.push_back(clip);
        }
        done(true);
    };
    // Never sent: a delete that read it would remove it at once.
    const clipobj clip = storeClip("cannot be read", "text_txt", 1000);
    dbkeeper::set_secret(clip, true);
    // Reads the two marks as one string: "0 1" is not a favourite and private, the state that must
    // survive each failed command.
    const std::string row =
        "select favourite || ' ' || secert from history where file_hash = '" + clip.file_hash + "';";
    // The done column is the body expected once reads work again; it plays no part while they
    // fail.
    const struct {
        const char* name;
        Headers headers;
        std::string done;
    } cases[] = {
        {"favourite", {{"file_hash", clip.file_hash}, {"favourite", "1"}}, "{\"code\": 0}"},
        {"unsecret", {{"file_hash", clip.file_hash}}, "{\"code\": 0}"},
        {"delete", {{"file_hash", clip.file_hash}}, "{\"code\": 0}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failClipReads({"history"});
        std::shared_ptr<norvane::test::RecordingReply> reply;
        stdoutOf([&] { reply = command(c.name, c.headers); });
        // Reads must work again before the checks, which look at the same table.
        FailingReads::disarm();
        // A request error with an empty body, unlike code 1, which is the answer for a clip that
        // is not stored.
        EXPECT_EQ(reply->finish(), WebReply::Finish::Error);
        EXPECT_EQ(reply->body(), "");
        EXPECT_EQ(column(row), std::vector<std::string>{"0 1"});
        EXPECT_TRUE(fs::exists(filesV1Path(clip.file_hash)));
        EXPECT_FALSE(fs::exists(favouritePath(clip.file_hash)));
    }
    EXPECT_TRUE(calls.favouriteChanged.empty());
    EXPECT_TRUE(calls.cloudDeleted.empty());
    EXPECT_EQ(calls.pushWorker, 0);
    // favourite and unsecret each freeze the window, while delete shows the loading sign instead,
    // hence two and one.
    EXPECT_EQ(calls.freeze, 2);
    EXPECT_EQ(calls.thaw, 2);
    EXPECT_EQ(calls.startLoading, 1);
    EXPECT_EQ(calls.stopLoading, 1);

    // The order matters: delete comes last, because after it the other two would find no clip.
    for (const auto& c : cases) EXPECT_EQ(command(c.name, c.headers)->body(), c.done) << c.name;
    EXPECT_TRUE(column(row).empty());
    EXPECT_FALSE(fs::exists(filesV1Path(clip.file_hash)));
}

TEST_F(PageCommands, InfoReportsAnExistingDownloadFolderAndTheDragFlag) {
    const fs::path folder = dataPath("") / "下载";
    fs::create_directories(folder);
    struct Case {
        std::string setting, path;
    };
    // No setting, an existing folder and a missing one: only the existing folder is reported, the
    // other two give an empty path.
    const Case cases[] = {{"", ""}, {folder.string(), folder.string()}, {(folder / "gone").string(), ""}};
    for (const Case& c : cases) {
        if (c.setting.empty())
            SettingsStore::instance().remove(SettingKeys::setting_generl_download_path);
        else
            SettingsStore::instance().setString(SettingKeys::setting_generl_download_path, c.setting);
        EXPECT_EQ(command("info")->body(), nlohmann::json({{"download_path", c.path}, {"support_drag", true}}).dump());
    }
    // Replaced between two requests, so the new answer shows that info asks each time and does not
    // keep the first one.
    searchServices().dragSupported = [] { return false; };
    EXPECT_NE(command("info")->body().find("\"support_drag\":false"), std::string::npos);
}

TEST_F(PageCommands, PreflightUnknownCommandsAndForeignOrigins) {
    for (const char* method : {"OPTIONS", "options", "Options"}) {
        // The preflight names the delete command, yet it must only be answered with headers; the
        // loading count below shows that no delete began.
        auto reply = run(handler, pageRequest(kApiHost, "/", {{"command", "delete"}}, method));
        EXPECT_EQ(reply->finish(), WebReply::Finish::Text) << method;
        EXPECT_EQ(reply->body(), "") << method;
        EXPECT_EQ(reply->status(), 0) << method;
        EXPECT_EQ(reply->header("Access-Control-Allow-Origin"), "norvane://page");
        EXPECT_NE(reply->header("Access-Control-Allow-Headers").find("file_hash"), std::string::npos);
    }
    EXPECT_EQ(calls.startLoading, 0);

    // Names are matched exactly: other case or a trailing space is unknown. The empty name stands
    // for a request with no command header at all.
    for (const char* name : {"", "LINE_CLIPS", "line_clips "}) {
        std::shared_ptr<norvane::test::RecordingReply> reply;
        const std::string out = stdoutOf(
            [&] { reply = std::string(name).empty() ? run(handler, pageRequest(kApiHost, "/")) : command(name); });
        EXPECT_EQ(out, std::string("Unknown command: ") + name + "\n");
        EXPECT_EQ(reply->finish(), WebReply::Finish::Error);
    }

    const clipobj clip = storeClip("stays", "text_txt", 1000);
    // No origin, a web site, another host under our own scheme and the literal "null": only the
    // page's own origin may give commands.
    const Headers foreign[] = {
        {}, {{"Origin", "https://example.com"}}, {{"Origin", "norvane://data"}}, {{"Origin", "null"}}};
    // Taken by value, because each round adds its own headers to the row.
    for (Headers headers : foreign) {
        headers.emplace_back("command", "delete");
        headers.emplace_back("file_hash", clip.file_hash);
        auto reply = run(handler, webRequest(webAddress(kApiHost, "/"), headers));
        EXPECT_EQ(reply->status(), 403);
        EXPECT_EQ(reply->finish(), WebReply::Finish::Error);
        headers.back() = {"command", "line_clips"};
        EXPECT_EQ(run(handler, webRequest(webAddress(kApiHost, "/"), headers))->body(), "");
    }
    clipobj probe;
    probe.file_hash = clip.file_hash;
    // The clip outlived four refused deletes, and the loading sign never started, so they were
    // turned away before the command began.
    EXPECT_TRUE(dbkeeper::fetch(probe).present());
    EXPECT_EQ(calls.startLoading, 0);
}
