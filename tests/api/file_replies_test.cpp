// The replies and bodies of the file, version and favourite operations.
#include <gtest/gtest.h>

#include "api/file_ops.h"
#include "base/digests.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"

namespace {

// Checks how service replies become fields and how request bodies are written, without any
// network. Replies go through parsed, which swallows the exception of a failed parse and returns
// the object as far as it was filled, so a test can see which fields were read before the error.
// Request bodies are compared as exact JSON text.
template <class Reply>
Reply parsed(const std::string& text) {
    Reply reply;
    try {
        reply.parse(text);
    } catch (const std::exception&) {
    }
    return reply;
}

}  // namespace

TEST(UploadGrantReply, AWrongTypeEndsTheReadingWhereItStands) {
    const auto full = parsed<clip::response::get_upload_token>(
        R"({"code":0,"accessid":"a","callback":"c","dir":"d","expire":9,"host":"https://h/","policy":"p","signature":"s","key":"k","file_name":"f"})");
    EXPECT_EQ(full.host, "https://h/");
    EXPECT_EQ(full.expire, 9);
    EXPECT_EQ(full.file_name, "f");
    // The text does contain a host, but expire is a string where a number is needed. Reading stops
    // there: dir is already set, while expire stays 0 and host stays empty.
    const auto cut = parsed<clip::response::get_upload_token>(
        R"({"code":0,"accessid":"a","callback":"c","dir":"d","expire":"soon","host":"https://h/"})");
    EXPECT_EQ(cut.dir, "d");
    EXPECT_EQ(cut.expire, 0);
    EXPECT_EQ(cut.host, "");
}

TEST(VersionReply, ReadsOnlyInsideData) {
    // A version outside data is ignored, and an empty data object leaves the field empty.
    struct Case {
        const char* text;
        const char* version;
    } cases[] = {
        {R"({"code":0,"data":{"version":"6.1.0","download_url":"https://d/"}})", "6.1.0"},
        {R"({"code":0,"version":"6.1.0"})", ""},
        {R"({"code":0,"data":{}})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed<clip::response::check_update>(c.text).version, c.version) << c.text;
}

TEST(FavouriteBodies, ListTheSyncedFavouritesAndTheFlag) {
    registerSimpleExtension();
    clip::request::favourite_get list;
    list.build_body();
    // With no favourites to list the value is null, not an empty array.
    EXPECT_EQ(list.body, R"({"favourites":null})");

    clip::request::favourite_set flag;
    flag.build_body();
    // A clip with nothing filled in gives an empty body instead of a JSON object of defaults.
    EXPECT_EQ(flag.body, "");
    flag.clip.content = "fav";
    flag.clip.file_hash = md5Hex("fav");
    flag.clip.timestamp = 5;
    flag.clip.favourite = 6;
    flag.clip.device_name = "box";
    flag.build_body();
    // The single timestamp 5 appears under two keys, and "text" is the type of a clip that was
    // given none.
    EXPECT_EQ(flag.body, R"({"history":{"create_timestamp":5,"device_name":"box","favourite":6,"file_hash":")" +
                             md5Hex("fav") + R"(","timestamp":5,"type":"text"}})");
}
