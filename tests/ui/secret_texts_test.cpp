// Typed secrets are overwritten before their memory is freed.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ui/account/secret_texts.h"
#include "ui/watched_frees.h"

namespace {

using norvane::test::forgetWatchedBlocks;
using norvane::test::watchedBlock;
using norvane::test::watchFree;

// Long enough to live on the heap rather than inside the string object.
const wxString kSecrets[] = {"first-secret-pin", "second-secret-pin", "third-secret-pin", "fourth-secret-pin",
                             "fifth-secret-pin"};

void watch(const wxString& text) { ASSERT_TRUE(watchFree(text.wx_str(), text.length() * sizeof(wxStringCharType))); }

void expectWipedWhenFreed(const std::vector<const void*>& blocks) {
    for (const void* start : blocks) {
        const auto* block = watchedBlock(start);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->freed);
        EXPECT_TRUE(block->zeroWhenFreed);
    }
}

class SecretTextsTest : public ::testing::Test {
protected:
    void TearDown() override { forgetWatchedBlocks(); }
};

TEST_F(SecretTextsTest, KeepsTextsInOrderAcrossGrowth) {
    SecretTexts texts;
    for (const wxString& secret : kSecrets) texts.append(secret);
    ASSERT_EQ(texts.items().size(), std::size(kSecrets));
    for (size_t i = 0; i < std::size(kSecrets); ++i) EXPECT_EQ(texts.items()[i], kSecrets[i]);
}

TEST_F(SecretTextsTest, EveryCopyIsZeroWhenFreed) {
    // Destruction, clear, and the copies left behind when the list grows.
    enum class Ending { Destroyed, Cleared };
    for (Ending ending : {Ending::Destroyed, Ending::Cleared}) {
        auto texts = std::make_unique<SecretTexts>();
        std::vector<const void*> blocks;
        for (const wxString& secret : kSecrets) {
            texts->append(secret);
            // The copy that may be left behind on the next growth, and the newest one.
            for (const wxString& held : texts->items()) {
                const auto* known = watchedBlock(held.wx_str());
                if (known != nullptr && !known->freed) continue;
                watch(held);
                blocks.push_back(held.wx_str());
            }
        }
        if (ending == Ending::Destroyed)
            texts.reset();
        else
            texts->clear();
        EXPECT_TRUE(ending == Ending::Destroyed || texts->items().empty());
        expectWipedWhenFreed(blocks);
        forgetWatchedBlocks();
    }
}

TEST_F(SecretTextsTest, WipeTextOverwritesInPlaceAndEmpties) {
    for (wxString text : {wxString("abc"), wxString("a much longer secret text"), wxString::FromUTF8("中文密码字")}) {
        const auto* characters = text.wx_str();
        const size_t length = text.length();
        wipeText(text);
        EXPECT_TRUE(text.empty());
        // The buffer is still the string's own (clearing keeps it).
        for (size_t i = 0; i < length; ++i) EXPECT_EQ(characters[i], 0) << i;
    }
}

// The bytes of the string object itself: a conversion the toolkit caches
// inside the object (a copy that wipeText does not reach) changes them.
std::vector<unsigned char> objectBytes(const wxString& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&text);
    return {bytes, bytes + sizeof text};
}

TEST_F(SecretTextsTest, SecretUtf8ConvertsWithoutACopyInsideTheText) {
    const wxString unchanged = wxString::FromUTF8("no copy held");
    const auto before = objectBytes(unchanged);
    (void)unchanged.utf8_string();
    EXPECT_NE(objectBytes(unchanged), before) << "the toolkit's own conversion keeps a copy inside the text";

    for (const char* typed : {"", "pin", "Pa55 word with spaces", "中文密码字", "\xf0\x9f\x94\x91 key"}) {
        SCOPED_TRACE(typed);
        const wxString text = wxString::FromUTF8(typed);
        const auto held = objectBytes(text);
        std::string out;
        secretUtf8(text, out);
        EXPECT_EQ(out, typed);
        EXPECT_EQ(objectBytes(text), held);
    }
}

}  // namespace
