// A pull's completion in a process with the toolkit's application object:
// it runs on the GUI thread, from the event loop.
#include <gtest/gtest.h>

#include <wx/thread.h>

#include "api/signed_in_cloud.h"
#include "store/favourite_manager.h"
#include "support/event_loop.h"
#include "sync/sync_manager.h"

using clip::sync::SyncManager;
using clip::sync::SyncTask;

namespace {

class PullOnTheGuiThread : public norvane::test::SignedInCloud {};

}  // namespace

TEST_F(PullOnTheGuiThread, TheCompletionRunsOnTheGuiThreadEvenAfterAFailure) {
    ASSERT_TRUE(cloud.fault({{"path", "/sync/pull/list/"}, {"status", 500}}));
    int ran = 0;
    bool onGuiThread = false;
    ASSERT_TRUE(SyncManager::instance().sync(SyncTask::NonFavourites, [&] {
        ++ran;
        onGuiThread = wxThread::IsMain();
    }));
    ASSERT_TRUE(norvane::test::waitUntil([&] { return ran > 0; }));
    EXPECT_TRUE(onGuiThread);

    bool favouritesDone = false;
    ASSERT_TRUE(FavouriteManager::pullFavourites([&] { favouritesDone = wxThread::IsMain(); }));
    ASSERT_TRUE(norvane::test::waitUntil([&] { return favouritesDone; }));
    EXPECT_EQ(ran, 1);
}
