// The doubling pauses of the push and file workers' retries.
#include <gtest/gtest.h>

#include <climits>

#include "sync/sync_skips.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(Backoff, DoublesFromTheFirstPauseUpToItsCapWithoutOverflowing) {
    const struct {
        Backoff backoff;
        int failures;
        milliseconds pause;
    } cases[] = {
        {{1s, 5min}, 0, 1s},
        {{1s, 5min}, 1, 1s},
        {{1s, 5min}, 2, 2s},
        {{1s, 5min}, 9, 256s},
        {{1s, 5min}, 10, 5min},
        {{1s, 5min}, INT_MAX, 5min},
        {{1ms, milliseconds::max()}, 62, milliseconds(int64_t{1} << 61)},
        {{1ms, milliseconds::max()}, 63, milliseconds::max()},
        {{milliseconds(INT64_MAX / 2 + 1), milliseconds::max()}, 2, milliseconds::max()},
        // Out of order or empty seams stay within a millisecond and the cap.
        {{5min, 1min}, 1, 1min},
        {{0ms, 1s}, 1, 1ms},
        {{0ms, 1s}, 3, 4ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.backoff.after(c.failures), c.pause)
            << c.backoff.first.count() << "/" << c.backoff.cap.count() << " after " << c.failures;
}
