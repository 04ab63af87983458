// The push receiver's fetch budget on a clock the test moves.
#include <gtest/gtest.h>

#include "sync/fetch_budget.h"

namespace {

using namespace std::chrono_literals;

// Takes fetches until the budget refuses; how many it gave.
int takeAll(FetchBudget& budget) {
    int n = 0;
    while (budget.take() && n < 1000) ++n;
    return n;
}

TEST(FetchBudget, SpendsItsCapacityAtOnceThenEarnsItsRate) {
    FetchBudget::Clock::time_point t{};
    FetchBudget budget(20, 10, [&] { return t; });
    EXPECT_EQ(budget.available(), 20);
    EXPECT_EQ(takeAll(budget), 20);

    const struct {
        const char* what;
        std::chrono::milliseconds later;
        int earned;
    } steps[] = {
        {"no time", 0ms, 0},
        {"less than one fetch's time", 99ms, 0},
        {"the rest of it", 1ms, 1},
        {"one second", 1s, 10},
        {"one and a half seconds", 1500ms, 15},
        {"a long quiet time fills it, no more", 1h, 20},
    };
    for (const auto& step : steps) {
        t += step.later;
        EXPECT_EQ(takeAll(budget), step.earned) << step.what;
    }
}

TEST(FetchBudget, AStreamBelowTheRateNeverWaits) {
    FetchBudget::Clock::time_point t{};
    FetchBudget budget(20, 10, [&] { return t; });
    // Two notices a clip, one clip every 250 ms, for a minute.
    for (int i = 0; i < 240; ++i, t += 250ms) EXPECT_TRUE(budget.take()) << i;
}

TEST(FetchBudget, AClockThatGoesBackEarnsNothing) {
    FetchBudget::Clock::time_point t = FetchBudget::Clock::time_point{} + 1h;
    FetchBudget budget(5, 10, [&] { return t; });
    EXPECT_EQ(takeAll(budget), 5);
    t -= 30min;
    EXPECT_EQ(takeAll(budget), 0);
    // Time from the new start counts.
    t += 200ms;
    EXPECT_EQ(takeAll(budget), 2);
}

TEST(FetchBudget, ANewClockFillsIt) {
    FetchBudget::Clock::time_point t{};
    FetchBudget budget(3, 1, [&] { return t; });
    EXPECT_EQ(takeAll(budget), 3);
    budget.setClock([&] { return t + 5s; });
    EXPECT_EQ(budget.available(), 3);
}

}  // namespace
