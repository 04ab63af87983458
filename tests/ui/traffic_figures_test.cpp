// The usage window's figures: byte counts as text, how far a gauge fills, the
// colour zone of a daily volume and when the over-limit note shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "ui/status/traffic_frame.h"
#include "ui/status/traffic_statics_view.h"

namespace {

// The two ends of the range drive the arithmetic to where a plain part * 100 would overflow, as
// with a part and a whole of kMax.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// The unit follows the raw count, before any rounding: 1048575 is one byte short of a megabyte, so
// it stays in KB and prints as 1024.00 KB. Zero carries no unit, and negative counts stay in bytes
// whatever their size.
TEST(TrafficFigures, FormatBytes) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5LL << 30, "5.00 GB"},
        {-5, "-5 bytes"},
        {kMin, "-9223372036854775808 bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.bytes).utf8_string(), c.text) << c.bytes;
}

// Percentages are cut, not rounded, so 2 of 3 gives 66. A whole of zero or less gives 0, even for
// a part of 50.
TEST(TrafficFigures, GaugePercentStaysWithinTheGauge) {
    const struct {
        int64_t part;
        int64_t whole;
        int percent;
    } cases[] = {
        {0, 0, 0},
        {0, 100, 0},
        {50, 0, 0},
        {1, 3, 33},
        {2, 3, 66},
        {99, 100, 99},
        {100, 100, 100},
        // A reply past its whole, below zero, or beyond what a float converts
        // to an int still lands on the gauge.
        {150, 100, 100},
        {-5, 100, 0},
        {5, -100, 0},
        {kMax, 1, 100},
        {kMin, 1, 0},
        {kMax, kMax, 100},
        {1, kMax, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(gaugePercent(c.part, c.whole), c.percent) << c.part << " of " << c.whole;
}

// Near starts above three quarters (75 of 100 is still normal, 76 is not) and over starts at the
// limit itself. A limit of 0 leaves any volume normal. The pair kMax - 1 and kMax needs an exact
// comparison, as both become the same number in a double.
TEST(TrafficFigures, UsedValueZone) {
    using Zone = TrafficStaticsView::Zone;
    const struct {
        int64_t used;
        int64_t limit;
        Zone zone;
    } cases[] = {
        {0, 0, Zone::normal},  {kMax, 0, Zone::normal}, {75, 100, Zone::normal},  {76, 100, Zone::near},
        {99, 100, Zone::near}, {100, 100, Zone::over},  {101, 100, Zone::over},   {2, 3, Zone::normal},
        {3, 3, Zone::over},    {-1, 100, Zone::normal}, {kMax, kMax, Zone::over}, {kMax - 1, kMax, Zone::near},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrafficStaticsView::zoneOf(c.used, c.limit), c.zone) << c.used << " of " << c.limit;
}

// The note needs a size strictly past the limit: 100 of 100 shows none, although zoneOf already
// calls that over. Limits of 0 and -1 never bring it up.
TEST(TrafficFigures, OverDailyLimitNote) {
    const struct {
        int64_t size;
        int64_t limit;
        bool over;
    } cases[] = {
        {100, 100, false}, {101, 100, true}, {kMax, 0, false}, {5, -1, false}, {0, 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(overDailyLimit(c.size, c.limit), c.over) << c.size << " of " << c.limit;
}

}  // namespace
