// The native search window's rows without a window: how clips read as rows,
// how Up and Down move the selection, and what a row menu may still act on
// after the window's list was replaced.
#include <gtest/gtest.h>

#include "search/old_search_rows.h"
#include "store/clip_test_support.h"
#include "store/clipfile.h"

using norvane::test::clipDatabase;
using norvane::test::makeClip;
using norvane::test::stdoutOf;

namespace {

clipobj_list listOf(std::initializer_list<const char*> hashes) {
    auto list = std::make_shared<std::vector<clipobj>>();
    for (const char* hash : hashes) {
        clipobj clip;
        clip.file_hash = hash;
        list->push_back(clip);
    }
    return list;
}

}  // namespace

TEST(NativeSearchRows, UpAndDownMoveTheSelection) {
    struct Case {
        long selected, rows;
        bool down;
        long expected;
    } cases[] = {
        {0, 3, true, 1},  {1, 3, true, 2},   {2, 3, true, 0},   // past the last row: back to the first
        {-1, 3, true, 0}, {-1, 3, false, 0},                    // nothing selected
        {2, 3, false, 1}, {1, 3, false, 0},  {0, 3, false, 0},  // up from the first row stays
        {0, 1, true, 0},  {0, 1, false, 0},  {-1, 0, true, -1}, {-1, 0, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(movedSelection(c.selected, c.rows, c.down), c.expected)
            << c.selected << " of " << c.rows << (c.down ? " down" : " up");
    }
}

TEST(NativeSearchRows, TextFileAndOtherClips) {
    stdoutOf([] { clipDatabase(); });
    const std::string longText(200, 'a');
    clipobj text = makeClip(longText, 1000, "text_large");
    ASSERT_TRUE(clipfile::save(longText, text));
    clipobj unreadable = makeClip("never saved", 1001, "text_txt");
    clipobj file = makeClip("pdf", 1002, "file_pdf+zip+enc");
    file.file_name = "报告.final.pdf";
    clipobj image = makeClip("png", 1003, "image_png+zip+enc");

    SearchRow row;
    ASSERT_TRUE(rowOf(text, row));
    EXPECT_EQ(row.icon, SearchRowIcon::text);
    EXPECT_FALSE(row.label.empty());
    EXPECT_LT(row.label.size(), longText.size());

    ASSERT_TRUE(rowOf(unreadable, row));
    EXPECT_EQ(row.label, "");

    ASSERT_TRUE(rowOf(file, row));
    EXPECT_EQ(row.icon, SearchRowIcon::file);
    EXPECT_EQ(row.label, "报告.final.pdf");

    EXPECT_FALSE(rowOf(image, row));
}

TEST(NativeSearchRows, RowMenuKeepsItsListAndChecksTheRow) {
    clipobj_list shown = listOf({"a", "b", "c"});
    const RowMenuTarget target(shown, 1);
    const RowMenuTarget beyond(shown, 3), negative(shown, -1), none(nullptr, 0);
    EXPECT_EQ(beyond.clip(), nullptr);
    EXPECT_EQ(negative.clip(), nullptr);
    EXPECT_EQ(none.clip(), nullptr);
    EXPECT_EQ(beyond.rowIn(shown), -1);

    // A search result replaces the window's list while the menu is open: the
    // list the menu was opened on stays alive for it.
    shown = listOf({"x", "b"});
    ASSERT_NE(target.clip(), nullptr);
    EXPECT_EQ(target.clip()->file_hash, "b");
    target.clip()->favourite = 5;       // written into the menu's own copy, never into freed memory
    EXPECT_EQ(target.rowIn(shown), 1);  // found again by its hash
    EXPECT_EQ(target.rowIn(listOf({"x"})), -1);
    EXPECT_EQ(target.rowIn(nullptr), -1);
}

TEST(NativeSearchRows, RowInTheSameListIsItsIndex) {
    clipobj_list shown = listOf({"a", "a", "c"});
    EXPECT_EQ(RowMenuTarget(shown, 1).rowIn(shown), 1);
    EXPECT_EQ(RowMenuTarget(shown, 0).rowIn(shown), 0);
}
