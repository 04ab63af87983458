// Where the client puts what a transfer brings in: the reply text and the
// data file, each taking nothing past its limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "api/api_client.h"
#include "api/transfer_limits.h"

namespace {

// Rewinding is required between writing and reading the same stream. The character is held as an
// int so that a 0xff byte is not taken for the end of the file.
std::string fileText(FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace

TEST(TransferSinks, ReplyTextTakesNothingPastTheReplyLimit) {
    // Starts three bytes short, so the first call fills the text exactly to the limit, which is
    // allowed. The next byte gets 0, and libcurl ends a transfer when a write callback takes less
    // than it was given.
    std::string text(transfer_limits::kMaxReplyBytes - 3, 'r');
    char bytes[] = "abcd";
    EXPECT_EQ(appendBodyCallback(bytes, 1, 3, &text), 3u);
    EXPECT_EQ(text.size(), transfer_limits::kMaxReplyBytes);
    EXPECT_EQ(text.substr(text.size() - 4), "rabc");
    EXPECT_EQ(appendBodyCallback(bytes, 1, 1, &text), 0u);
    EXPECT_EQ(text.size(), transfer_limits::kMaxReplyBytes);
}

// A piece is taken whole or not at all. With limit 10, "abcd" leaves room for 6, so the 7 bytes of
// "efghijk" are refused entirely, while "l" still fits and gives "abcdl".
TEST(TransferSinks, DataFileTakesNothingPastItsLimit) {
    struct Case {
        uint64_t limit;
        std::vector<std::string> pieces;
        std::vector<size_t> taken;
        std::string kept;
    } cases[] = {
        {10, {"abcd", "efghij"}, {4, 6}, "abcdefghij"},
        {10, {"abcd", "efghijk", "l"}, {4, 0, 1}, "abcdl"},
        {0, {"a"}, {0}, ""},
        {5, {"", "abcde", "f"}, {0, 5, 0}, "abcde"},
    };
    for (const Case& c : cases) {
        FILE* file = std::tmpfile();
        ASSERT_TRUE(file);
        IncomingFile incoming{file, c.limit};
        std::vector<size_t> taken;
        // Each piece is copied because the callback wants a pointer to writable characters.
        for (std::string piece : c.pieces) taken.push_back(writeFileCallback(piece.data(), 1, piece.size(), &incoming));
        EXPECT_EQ(taken, c.taken) << c.kept;
        EXPECT_EQ(incoming.written, c.kept.size());
        EXPECT_EQ(fileText(file), c.kept);
        std::fclose(file);
    }
}
