// The popup menu while start-up still opens the clip store: it comes up
// without reading the store, says that the history is on its way, and lists
// the clips and favourites once the store is open.
#include <gtest/gtest.h>

#include "menu/menu_test_support.h"
#include "store/store_gate.h"

using namespace norvane::test;

namespace {

constexpr int C = -1;  // a clip item
constexpr int S = 0;   // a separator

class MenuWhileStoreOpens : public MenuTest {
protected:
    void TearDown() override {
        if (storeGate::state() == storeGate::State::preparing) storeGate::finish(true);
        MenuTest::TearDown();
    }
    void build() {
        menu()->buildFavouritesMenu();
        menu()->buildMenu();
    }
};

TEST_F(MenuWhileStoreOpens, ShowsWhatItCanUntilTheStoreIsOpen) {
    storeClip("newest clip", 2000);
    storeClip("a favourite", 1000, "text_txt", false, 1000);
    storeGate::begin();
    build();
    // One disabled line in place of the clips; the fixed entries are all
    // there, the favourites item waits for the store's count.
    EXPECT_EQ(ids(menu()->popup()), (std::vector<int>{C, S, 104, 106, 108, 100, S, 5006}));
    EXPECT_EQ(labels(menu()->popup()).front(), "[数据准备中]");
    EXPECT_FALSE(menu()->popup()->GetMenuItems().front()->IsEnabled());
    EXPECT_EQ(menu()->popup()->GetMenuItems().front()->GetSubMenu(), nullptr);

    storeGate::finish(true);
    build();
    EXPECT_EQ(ids(menu()->popup()), (std::vector<int>{C, C, S, 109, S, 104, 106, 108, 100, S, 5006}));
}

TEST_F(MenuWhileStoreOpens, AStoreThatCannotBeOpenedLeavesTheFixedEntries) {
    storeClip("a clip", 2000);
    storeGate::begin();
    storeGate::finish(false);
    build();
    EXPECT_EQ(ids(menu()->popup()), (std::vector<int>{S, 104, 106, 108, 100, S, 5006}));
}

}  // namespace
