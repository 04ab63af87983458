// The clip record: validity, its paths, JSON form and upload file name.
#include <gtest/gtest.h>

#include "base/data_paths.h"
#include "base/file_utils.h"
#include "platform/system_info.h"
#include "store/clip_test_support.h"
#include "store/clipobj.h"

namespace {

using norvane::test::makeClip;

// A default record has no content, timestamp or hash, so it is invalid, and without a hash it has
// no path either.
TEST(ClipRecord, DefaultsAndValidity) {
    const clipobj fresh;
    EXPECT_EQ(fresh.device_name, deviceName());
    EXPECT_EQ(fresh.type, "text");
    EXPECT_EQ(fresh.category, "history");
    EXPECT_TRUE(fresh.invalid());
    EXPECT_TRUE(fresh.file_path().empty());
    EXPECT_FALSE(fresh.file_exist());
    EXPECT_FALSE(fresh.file_path_exist());

    // Each change breaks one field of a valid clip, so every one of the three is shown to be
    // enough by itself to make it invalid.
    struct Case {
        const char* what;
        std::function<void(clipobj&)> change;
        bool invalid;
    };
    const Case cases[] = {
        {"complete", [](clipobj&) {}, false},
        {"no content", [](clipobj& c) { c.content.clear(); }, true},
        {"timestamp 0", [](clipobj& c) { c.timestamp = 0; }, true},
        {"no file hash", [](clipobj& c) { c.file_hash.clear(); }, true},
    };
    for (const Case& c : cases) {
        clipobj clip = makeClip("hello", 100);
        c.change(clip);
        EXPECT_EQ(clip.invalid(), c.invalid) << c.what;
    }
}

// The name is the MD5 of the file hash, a plus sign and the key hash, so the same data under
// another key gets another name. With no key hash the result is empty rather than a hash of half
// the input.
TEST(ClipRecord, EncNameJoinsHashPlusKeyHash) {
    clipobj clip = makeClip("hello", 100);
    EXPECT_EQ(clip.enc_name(), "");
    clip.key_hash = "k123";
    EXPECT_EQ(clip.enc_name(), md5Hex(clip.file_hash + "+k123"));
    EXPECT_EQ(clip.enc_name().size(), 32u);
}

TEST(ClipRecord, JsonHasThirteenKeysWithTheirTypes) {
    clipobj clip = makeClip("hello", 1700000000);
    clip.secert = true;
    clip.file_ready = 1;
    clip.file_id = -3;
    clip.file_size = 5;
    clip.favourite = -1700000001;
    clip.change_timestamp = 9;
    clip.history_id = "h1";
    const nlohmann::json json = clip.to_json();

    // The thirteen are the keys checked below: secret, file_ready, the four signed numbers,
    // content, history_id and the five strings. A new key in to_json() must be counted here.
    EXPECT_EQ(json.size(), 13u);
    // The member secert is written under the key "secret", so its own spelling must not appear;
    // the other three fields are left out of the JSON altogether.
    for (const char* absent : {"secert", "category", "change_timestamp", "local_file_ok"})
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_TRUE(json["secret"].is_boolean());
    EXPECT_EQ(json["secret"], true);
    EXPECT_TRUE(json["file_ready"].is_number_unsigned());
    // The library's is_number_integer() is also true for unsigned values, so the second test is
    // needed to pin the signed type, even for a positive timestamp.
    for (const char* key : {"timestamp", "file_id", "file_size", "favourite"})
        EXPECT_TRUE(json[key].is_number_integer() && !json[key].is_number_unsigned()) << key;
    EXPECT_EQ(json["favourite"], -1700000001);
    EXPECT_EQ(json["content"], "hello");
    EXPECT_EQ(json["history_id"], "h1");
    for (const char* key : {"device_name", "file_hash", "type", "file_name", "key_hash"})
        EXPECT_TRUE(json[key].is_string()) << key;
}

// A non-zero favourite of 5 switches file_path() from the data file to the favourite copy.
// file_path_exist() looks only at that path, while file_exist() wants the data file as well. With
// the copy alone they therefore differ: true for the first, false for the second.
TEST(ClipRecord, FileExistenceFollowsFavourite) {
    clipobj clip = makeClip("hello", 100);
    writeFile("data", filesV1Path(clip.file_hash));
    EXPECT_EQ(clip.file_path(), filesV1Path(clip.file_hash));
    EXPECT_TRUE(clip.file_exist());
    EXPECT_TRUE(clip.file_path_exist());

    // A favourite whose copy is missing is not complete, though its data file exists.
    clip.favourite = 5;
    EXPECT_EQ(clip.file_path(), favouritePath(clip.file_hash));
    EXPECT_FALSE(clip.file_exist());
    EXPECT_FALSE(clip.file_path_exist());

    writeFile("data", favouritePath(clip.file_hash));
    EXPECT_TRUE(clip.file_exist());
    removePath(filesV1Path(clip.file_hash), false);
    EXPECT_FALSE(clip.file_exist()) << "a favourite needs its data file too";
    EXPECT_TRUE(clip.file_path_exist());
}

TEST(ClipRecord, OnlyAProperFileHashBecomesAPath) {
    // A proper hash is exactly 32 lower-case hex digits. After the two path forms come upper case,
    // 31 digits, 33 digits, and two strings of the right length with one wrong character, a slash
    // and a g.
    const char* hashes[] = {"../../outside",
                            "..",
                            "ABCDEF0123456789ABCDEF0123456789",
                            "0123456789abcdef0123456789abcde",
                            "0123456789abcdef0123456789abcdef0",
                            "0123456789abcdef/123456789abcdef",
                            "0123456789abcdeg0123456789abcdef"};
    for (const char* hash : hashes) {
        clipobj clip = makeClip("hello", 100);
        clip.file_hash = hash;
        EXPECT_FALSE(isFileHash(hash)) << hash;
        // An empty path is how a bad hash is refused, so text from a record can never lead outside
        // the data folder.
        EXPECT_TRUE(clip.file_path().empty()) << hash;
        EXPECT_FALSE(clip.file_exist()) << hash;
    }
    EXPECT_TRUE(isFileHash(md5Hex("x")));
}

TEST(ClipRecord, PlainFileNameKeepsOneComponent) {
    // Both slash and backslash separate components, and a last component that is empty, "." or
    // ".." gives an empty name. The explicit length 12 keeps the NUL inside the string; the result
    // "good" shows that the name is cut at the NUL before it is split, as splitting first would
    // give "bad".
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"dir/", ""},
        {"..", ""},
        {".", ""},
        {"a/..", ""},
        {"", ""},
        {std::string("good\0/../bad", 12), "good"},
        {"名字.txt", "名字.txt"},
    };
    for (const auto& [name, plain] : cases) EXPECT_EQ(plainFileName(name), plain) << name;
}

}  // namespace
