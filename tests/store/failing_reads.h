// The default file system with reads that fail on purpose, for the tests of
// what the store does when it cannot read a file it holds.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/data_paths.h"
#include "compat/sqlite/sqlite.h"
#include "store/dbfetcher.h"

namespace norvane::test {

// Wraps SQLite's default file system. Two ways to fail, each while armed:
// - arm: every read of the next file opened under a name fails with a chosen
//   code (the errors a test of the file can meet on a sound file — memory,
//   the disk, a lock — and those of damage); the header read as the file is
//   opened passes;
// - failPages: the reads of chosen pages of a database fail, in every file
//   of that name, open or opened later, whether the page is read from the
//   database or from its write-ahead log; for good, or for a number of reads
//   (a passing fault).
// Files are mapped in no memory here (version 2 of the file methods has no
// fetch), so every page comes through a read.
class FailingReads {
public:
    // Made the default once; every later open goes through it.
    static void install() {
        static const bool installed = [] {
            real = sqlite3_vfs_find(nullptr);
            shim = *real;
            shim.zName = "failing-reads";
            shim.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
            shim.xOpen = open;
            methods = {};
            methods.iVersion = 2;
            methods.xClose = [](sqlite3_file* f) { return inner(f)->pMethods->xClose(inner(f)); };
            methods.xRead = [](sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
                // The header read as the file is opened passes: only the file's test meets the error.
                const int code = failing;
                if (code != SQLITE_OK && self(f)->watched && !(offset == 0 && amount <= 100)) return code;
                if (const int failed = pageFailure(f, amount, offset); failed != SQLITE_OK) return failed;
                return inner(f)->pMethods->xRead(inner(f), out, amount, offset);
            };
            methods.xWrite = [](sqlite3_file* f, const void* in, int amount, sqlite3_int64 offset) {
                return inner(f)->pMethods->xWrite(inner(f), in, amount, offset);
            };
            methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
                return inner(f)->pMethods->xTruncate(inner(f), size);
            };
            methods.xSync = [](sqlite3_file* f, int flags) { return inner(f)->pMethods->xSync(inner(f), flags); };
            methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
                return inner(f)->pMethods->xFileSize(inner(f), size);
            };
            methods.xLock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); };
            methods.xUnlock = [](sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); };
            methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
                return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
            };
            methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
                return inner(f)->pMethods->xFileControl(inner(f), op, arg);
            };
            methods.xSectorSize = [](sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); };
            methods.xDeviceCharacteristics = [](sqlite3_file* f) {
                return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
            };
            methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
                return inner(f)->pMethods->xShmMap(inner(f), page, size, extend, out);
            };
            methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
                return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
            };
            methods.xShmBarrier = [](sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); };
            methods.xShmUnmap = [](sqlite3_file* f, int drop) { return inner(f)->pMethods->xShmUnmap(inner(f), drop); };
            return sqlite3_vfs_register(&shim, 1) == SQLITE_OK;
        }();
        ASSERT_TRUE(installed);
    }
    // Reads of the next file opened under the name of `file` fail with
    // `code` until disarm(); a file opened after it under that name is left alone.
    static void arm(const std::filesystem::path& file, int code) {
        std::lock_guard<std::mutex> lock(mutex);
        watchedName = file.filename().string();
        failing = code;
    }
    // Reads of the pages numbered `pages` (from 1, of `pageSize` bytes) of
    // the database files named as `database` fail with `code` until disarm(),
    // or, with `times` above 0, until that many reads have failed.
    static void failPages(const std::filesystem::path& database, int code, std::set<int64_t> pages, int pageSize,
                          int times = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        pagesOf = database.filename().string();
        failingPages = std::move(pages);
        pageBytes = pageSize;
        pageCode = code;
        failuresLeft = times > 0 ? times : -1;
    }
    static void disarm() {
        failing = SQLITE_OK;
        std::lock_guard<std::mutex> lock(mutex);
        pageCode = SQLITE_OK;
        failingPages.clear();
    }
    // How many page reads failed since the process started.
    static int pagesFailed() { return failedPageReads; }

private:
    enum class Kind { other, database, log };
    struct File {
        sqlite3_file base;
        bool watched;
        Kind kind;
        char name[256];  // the file's own name, without its folder
    };
    static File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
    static sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(self(f) + 1); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
        File* file = self(f);
        file->base.pMethods = nullptr;
        file->kind = Kind::other;
        if (flags & SQLITE_OPEN_MAIN_DB) file->kind = Kind::database;
        if (flags & SQLITE_OPEN_WAL) file->kind = Kind::log;
        file->name[0] = '\0';
        if (name) {
            const std::string own = std::filesystem::path(name).filename().string();
            std::strncpy(file->name, own.c_str(), sizeof file->name - 1);
            file->name[sizeof file->name - 1] = '\0';
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            file->watched = name && !watchedName.empty() && file->name == watchedName;
            if (file->watched) watchedName.clear();
        }
        const int rc = real->xOpen(real, name, inner(f), flags, outFlags);
        if (inner(f)->pMethods) file->base.pMethods = &methods;
        return rc;
    }

    // The code a read of a failing page meets, else SQLITE_OK. A page comes
    // whole from the database at its place, or from a frame of the log, whose
    // header before it names the page.
    static int pageFailure(sqlite3_file* f, int amount, sqlite3_int64 offset) {
        std::lock_guard<std::mutex> lock(mutex);
        if (pageCode == SQLITE_OK || amount != pageBytes) return SQLITE_OK;
        const File* file = self(f);
        int64_t page = 0;
        if (file->kind == Kind::database && pagesOf == file->name) {
            if (offset % pageBytes != 0) return SQLITE_OK;
            page = offset / pageBytes + 1;
        } else if (file->kind == Kind::log && pagesOf + "-wal" == file->name) {
            constexpr int64_t kLogHeader = 32, kFrameHeader = 24;
            const int64_t frame = pageBytes + kFrameHeader;
            if (offset < kLogHeader + kFrameHeader || (offset - kLogHeader - kFrameHeader) % frame != 0)
                return SQLITE_OK;
            unsigned char number[4];
            if (inner(f)->pMethods->xRead(inner(f), number, 4, offset - kFrameHeader) != SQLITE_OK) return SQLITE_OK;
            page = (int64_t(number[0]) << 24) | (int64_t(number[1]) << 16) | (int64_t(number[2]) << 8) | number[3];
        } else {
            return SQLITE_OK;
        }
        if (!failingPages.count(page)) return SQLITE_OK;
        ++failedPageReads;
        const int code = pageCode;
        if (failuresLeft > 0 && --failuresLeft == 0) pageCode = SQLITE_OK;
        return code;
    }

    static inline sqlite3_vfs* real = nullptr;
    static inline sqlite3_vfs shim{};
    static inline sqlite3_io_methods methods{};
    static inline std::atomic<int> failing{SQLITE_OK};
    static inline std::mutex mutex;
    static inline std::string watchedName;
    // Guarded by the mutex.
    static inline std::string pagesOf;
    static inline std::set<int64_t> failingPages;
    static inline int pageBytes = 0;
    static inline int pageCode = SQLITE_OK;
    static inline int failuresLeft = -1;  // -1: until disarmed
    static inline std::atomic<int> failedPageReads{0};
};

// The fixture `Base` with the store's reads able to fail on purpose:
// FailingReads is installed before Base's set-up opens the store, and
// disarmed after each test.
template <class Base = ::testing::Test>
class WithFailingReads : public Base {
protected:
    void SetUp() override {
        FailingReads::install();
        Base::SetUp();
    }
    void TearDown() override {
        FailingReads::disarm();
        Base::TearDown();
    }
};

// The two reads of a clip row that can fail apart: the count of the hash's
// rows, which goes through the index of hash and category alone, and the
// select of the row, which goes through the table.
struct RowRead {
    const char* what;
    const char* tree;  // the table or index whose reads fail
    bool countReads;   // whether the count still reads while the tree's reads fail
};
inline constexpr RowRead kRowReads[] = {
    {"the count's read", "history_file_hash_category", false},
    {"the select's read", "history", true},
};

// The size of the clip database's pages and how many it has, its log included.
inline std::pair<int, int64_t> clipPages() {
    int pageSize = 0;
    int64_t pages = 0;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        d << "pragma page_size;" >> pageSize;
        d << "pragma page_count;" >> pages;
    });
    return {pageSize, pages};
}

// Reads of the clip database's pages `pages` fail on every connection (for
// `times` reads, or until FailingReads::disarm() when 0), and both connections
// drop the pages they hold, so that their next reads go to the files.
// FailingReads must have been installed before the store was opened.
inline void failClipPages(const std::set<int64_t>& pages, int code = SQLITE_IOERR_READ, int times = 0) {
    const int pageSize = clipPages().first;
    ASSERT_GT(pageSize, 0);
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(pages.count(0), 0u);
    FailingReads::failPages(dataPath("clip.db"), code, pages, pageSize, times);
    const auto dropPages = [](sqlite::database& d) { d << "pragma shrink_memory;"; };
    dbfetcher::instance().exec(dropPages);
    dbfetcher::instance().read(dropPages);
}

// Reads of the clip database's tables and indexes named in `trees` fail
// until FailingReads::disarm(), or for `times` reads when above 0: their
// first pages, through which every read of them goes, fail with `code`.
inline void failClipReads(const std::vector<std::string>& trees, int code = SQLITE_IOERR_READ, int times = 0) {
    std::set<int64_t> roots;
    dbfetcher::instance().exec([&](sqlite::database& d) {
        for (const std::string& tree : trees) {
            int64_t root = 0;
            d << "select rootpage from sqlite_master where name = ?;" << tree >> root;
            roots.insert(root);
        }
    });
    ASSERT_EQ(roots.size(), trees.size());
    failClipPages(roots, code, times);
}

}  // namespace norvane::test
