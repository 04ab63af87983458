// Racing writers and readers of one setting: every read sees one written value
// whole (a torn container would read as missing), and the last write leaves
// one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"

namespace {

// Long enough to need several container chunks and several write calls.
std::string valueOf(int writer, int round) {
    return std::string(3000, static_cast<char>('A' + writer)) + "#" + std::to_string(round);
}

}  // namespace

TEST(SettingsStoreRace, WritersOfOneKeyNeverLeaveATornValue) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 40;
    const std::string key = "test::race";
    auto& store = SettingsStore::instance();
    store.setString(key, valueOf(0, 0));

    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) store.setString(key, valueOf(w, r));
            writersLeft.fetch_sub(1);
        });
    auto isWritten = [&](const std::string& v) {
        if (v.size() < 3002 || v[3000] != '#') return false;
        const char c = v[0];
        if (c < 'A' || c >= 'A' + kWriters) return false;
        const int round = std::atoi(v.c_str() + 3001);
        return v == valueOf(c - 'A', round) && round < kRounds;
    };
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (writersLeft.load() > 0) {
                if (!isWritten(store.getString(key))) torn.fetch_add(1);
            }
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(isWritten(store.getString(key)));
    const auto folder =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Norvane/registry/Software/Norvane/clipboard";
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    EXPECT_EQ(names.size(), 1u) << "no temporary file is left behind";
}
