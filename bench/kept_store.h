// The benchmarks' kept store for long histories: the corpus's texts as
// history rows with their index entries, generated once into a folder of its
// own and reused by later runs (a million clips take minutes to make). The
// rows are marked present without data files, as the store benchmark's
// scale figures have always been made.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/digests.h"
#include "corpus.h"
#include "store/dbfetcher.h"
#include "store/search_wrapper.h"

namespace bench {

// Where the kept store of `clips` clips lives under the profiles folder.
inline std::filesystem::path keptStoreFolder(const std::filesystem::path& profiles, int clips) {
    return profiles / ("store-" + std::to_string(clips));
}

// Fills the clip store of the HOME set up on `folder` (a kept
// norvane::test::TempHome) with `clips` texts of the corpus seeded 20240517,
// unless an earlier run has; a progress line counts them. False when the
// store cannot be opened.
inline bool fillKeptStore(const std::filesystem::path& folder, int clips) {
    namespace fs = std::filesystem;
    if (!dbfetcher::instance().open_error().empty()) return false;
    if (fs::exists(folder / "seeded")) {
        std::printf("reusing the store of %d clips in %s\n", clips, folder.c_str());
        return true;
    }
    std::printf("generating a store of %d clips in %s (once; later runs reuse it)\n", clips, folder.c_str());
    const auto start = std::chrono::steady_clock::now();
    const auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    Corpus corpus(20240517);
    int64_t ts = 1700000000;
    constexpr int kBatch = 10000;
    clip::Searchwrapper::setBulkMerging(true);
    for (int at = 0; at < clips; at += kBatch) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = at; i < clips && i < at + kBatch; ++i) {
            std::string text = corpus.next();
            entries.emplace_back(md5Hex(text), std::move(text));
        }
        dbfetcher::instance().exec_unit([&](sqlite::database& d) {
            for (const auto& [hash, text] : entries)
                d << "insert into history (content, timestamp, device_name, file_hash, type, local_file_ok, "
                     "category) values (?, ?, 'bench', ?, 'text_txt', 1, 'history');"
                  << text << ts++ << hash;
        });
        if (!clip::Searchwrapper::indexAll(entries)) return false;
        std::printf("\r  generating the store: %d of %d clips stored and indexed (%.0f s)", at + int(entries.size()),
                    clips, seconds());
        std::fflush(stdout);
    }
    // The merging put off while the texts were written, as start-up's
    // indexing pass does it once it has ended.
    clip::Searchwrapper::setBulkMerging(false);
    while (clip::Searchwrapper::mergeStep()) {
    }
    dbfetcher::instance().exec([](sqlite::database& d) { d << "pragma wal_checkpoint(TRUNCATE);"; });
    std::printf("\n  generated in %.0f s\n", seconds());
    std::ofstream(folder / "seeded") << clips << "\n";
    return true;
}

}  // namespace bench
