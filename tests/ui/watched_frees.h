// Tells whether chosen heap blocks held only zeros at the moment they were
// freed, by replacing the program's operator new and delete. Include it in
// exactly one source file of a test program; single-threaded use.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The compiler sees these operators call malloc and free and takes delete
// expressions in the including file for mismatched pairs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace norvane::test {

struct WatchedBlock {
    const void* start = nullptr;
    std::size_t bytes = 0;
    bool freed = false;
    bool zeroWhenFreed = false;
};

inline WatchedBlock watchedBlocks[32];

// Watches the first `bytes` of the block that begins at `start` (again, when a
// block there was freed before); false when full.
inline bool watchFree(const void* start, std::size_t bytes) {
    for (WatchedBlock& block : watchedBlocks)
        if (block.start == start) {
            block = WatchedBlock{start, bytes, false, false};
            return true;
        }
    for (WatchedBlock& block : watchedBlocks)
        if (block.start == nullptr) {
            block = WatchedBlock{start, bytes, false, false};
            return true;
        }
    return false;
}

inline const WatchedBlock* watchedBlock(const void* start) {
    for (const WatchedBlock& block : watchedBlocks)
        if (block.start == start) return &block;
    return nullptr;
}

inline void forgetWatchedBlocks() {
    for (WatchedBlock& block : watchedBlocks) block = WatchedBlock{};
}

inline void noteFree(void* start) {
    if (start == nullptr) return;
    for (WatchedBlock& block : watchedBlocks)
        if (block.start == start && !block.freed) {
            const auto* bytes = static_cast<const unsigned char*>(start);
            bool zero = true;
            for (std::size_t i = 0; i < block.bytes; ++i) zero = zero && bytes[i] == 0;
            block.freed = true;
            block.zeroWhenFreed = zero;
        }
}

}  // namespace norvane::test

void* operator new(std::size_t bytes) {
    if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    norvane::test::noteFree(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    norvane::test::noteFree(block);
    std::free(block);
}
