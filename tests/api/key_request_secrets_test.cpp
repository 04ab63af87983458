// The data-key requests overwrite the PINs and the account password they hold
// before their memory is freed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/key_ops.h"
#include "ui/watched_frees.h"

namespace {

using norvane::test::watchedBlock;
using norvane::test::watchFree;

// Long enough to live on the heap rather than inside the string object.
const std::string kSecret = "a-typed-secret-of-some-length";

TEST(KeyRequestSecrets, AreZeroWhenTheRequestGoes) {
    struct Case {
        const char* what;
        // Builds a request and points held at the string inside it. The pointer stays good while
        // the returned shared_ptr keeps the request alive.
        std::function<std::shared_ptr<clip::request::base>(const std::string** held)> make;
    };
    const Case cases[] = {
        {"rebuild: the account password",
         [](const std::string** held) {
             auto request = std::make_shared<clip::request::zero_revert>();
             request->set_pwd(kSecret);
             *held = &request->pwd;
             return request;
         }},
        {"change: the new PIN",
         [](const std::string** held) {
             auto request = std::make_shared<clip::request::zero_modify>();
             request->set_pwd(kSecret);
             *held = &request->pwd;
             return request;
         }},
        {"change: the current PIN",
         [](const std::string** held) {
             auto request = std::make_shared<clip::request::zero_modify>();
             request->set_last_pwd(kSecret);
             *held = &request->last_pwd;
             return request;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Blocks watched for an earlier case could share an address with this one, so each case
        // starts from an empty list.
        norvane::test::forgetWatchedBlocks();
        const std::string* held = nullptr;
        auto request = c.make(&held);
        // Makes sure the watched field really holds the secret; a field that was empty from the
        // start would prove nothing.
        ASSERT_EQ(*held, kSecret);
        // The address is taken while the string exists. After the reset it serves only as a key to
        // look up the block and is not read through.
        const void* start = held->data();
        ASSERT_TRUE(watchFree(start, kSecret.size()));
        // Drops the test's only reference, so the destructor runs here and the block is freed
        // before the checks below.
        request.reset();
        const auto* block = watchedBlock(start);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(block->freed);
        EXPECT_TRUE(block->zeroWhenFreed);
    }
}

}  // namespace
