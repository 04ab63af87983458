/*
 * Seals and opens containers with libsodium's secretstream. Writers share seal(), which hands each
 * finished part to a callback that appends to a string or writes to a file. Readers share Opener,
 * which takes the prefix first and then the chunks in order; the chunks form one chained stream,
 * so none opens alone or out of turn. Plaintext reaches the caller only after the whole container
 * has passed.
 */
#include "base/local_container.h"

#include <sodium.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/local_key_table.h"

namespace {

using Stream = crypto_secretstream_xchacha20poly1305_state;
constexpr size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;  // 24
constexpr size_t kPrefixBytes = kHeaderBytes + 2;                                   // 26
constexpr size_t kPiece = 1024;
constexpr size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;  // 17
constexpr size_t kChunk = kPiece + kOverhead;                               // 1041
// The prefix and one chunk around no plaintext, which is what empty data seals to.
constexpr size_t kMinContainer = kPrefixBytes + kOverhead;                  // 43
constexpr unsigned char kTagFinal = crypto_secretstream_xchacha20poly1305_TAG_FINAL;
constexpr unsigned char kTagMessage = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;

void ensureSodium() {
    // A function-local static runs sodium_init once, even when several threads arrive together.
    static const int ready = sodium_init();
    (void)ready;
}

// The table key for the two selector bytes, wiped when it goes out of scope.
class TableKey {
public:
    // The first selector is the high byte of the index: s1 = 2 and s2 = 5 pick entry 517.
    TableKey(uint8_t s1, uint8_t s2) { localKeyTable(static_cast<uint16_t>(s1 * 256 + s2), bytes); }
    ~TableKey() { sodium_memzero(bytes, sizeof bytes); }
    TableKey(const TableKey&) = delete;
    TableKey& operator=(const TableKey&) = delete;
    unsigned char bytes[kLocalKeyBytes];
};

// Selectors as the format has always drawn them: the C library generator
// seeded with the current second.
void drawSelectors(uint8_t& s1, uint8_t& s2) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    s1 = static_cast<uint8_t>(std::rand() & 0xFF);
    s2 = static_cast<uint8_t>(std::rand() & 0xFF);
}

// Pushes the whole container through `emit(bytes, length)`, which returns false
// to stop. Returns false when emitting failed.
template <typename Emit>
bool seal(const unsigned char* in, size_t length, uint8_t s1, uint8_t s2, Emit&& emit) {
    ensureSodium();
    Stream state;
    unsigned char header[kHeaderBytes];
    {
        // The key is needed only to set up the stream, so this inner scope wipes it before any
        // data is pushed.
        TableKey key(s1, s2);
        crypto_secretstream_xchacha20poly1305_init_push(&state, header, key.bytes);
    }
    const unsigned char selectors[2] = {s1, s2};
    // The prefix goes out unencrypted, because a reader needs the selectors and the header before
    // it can set up its stream.
    bool ok = emit(header, sizeof header) && emit(selectors, sizeof selectors);
    unsigned char chunk[kChunk];
    while (ok) {
        // The strict comparison puts the FINAL tag on the last data: 1024 bytes make one FINAL
        // chunk, 1025 make a MESSAGE chunk of 1024 and a FINAL chunk of 1. Empty input still makes
        // one FINAL chunk.
        const size_t piece = length > kPiece ? kPiece : length;
        const unsigned char tag = length > kPiece ? kTagMessage : kTagFinal;
        unsigned long long written = 0;
        crypto_secretstream_xchacha20poly1305_push(&state, chunk, &written, in, piece, nullptr, 0, tag);
        ok = emit(chunk, static_cast<size_t>(written));
        in += piece;
        length -= piece;
        if (tag == kTagFinal) break;
    }
    // A failed emit ends the loop instead of returning, so the stream state is wiped in that case
    // too.
    sodium_memzero(&state, sizeof state);
    return ok;
}

// Pull side of one container: opens chunks in order and enforces that the
// FINAL chunk is the last one and that the last one is FINAL.
class Opener {
public:
    bool start(const unsigned char prefix[kPrefixBytes]) {
        ensureSodium();
        TableKey key(prefix[kHeaderBytes], prefix[kHeaderBytes + 1]);
        return crypto_secretstream_xchacha20poly1305_init_pull(&state_, prefix, key.bytes) == 0;
    }
    ~Opener() { sodium_memzero(&state_, sizeof state_); }

    // Appends the plaintext of the next chunk to `out`. The caller says through `last` whether the
    // input ends with this chunk; after a false result the stream must not be used further.
    bool open(const unsigned char* chunk, size_t length, bool last, std::string& out) {
        if (length < kOverhead) return false;
        unsigned char plain[kPiece];
        unsigned long long plainLength = 0;
        unsigned char tag = 0;
        // The upper bound has to be tested before the pull, which writes length - 17 bytes into a
        // buffer of 1024.
        if (length > kChunk || crypto_secretstream_xchacha20poly1305_pull(&state_, plain, &plainLength, &tag, chunk,
                                                                          length, nullptr, 0) != 0)
            return false;
        // Catches both a container cut between chunks, whose last chunk is tagged MESSAGE, and
        // bytes that follow the FINAL chunk.
        if ((tag == kTagFinal) != last) return false;
        out.append(reinterpret_cast<const char*>(plain), static_cast<size_t>(plainLength));
        return true;
    }

private:
    Stream state_{};
};

}  // namespace

std::string localSeal(const void* data, size_t length, uint8_t s1, uint8_t s2) {
    std::string out;
    // Rounds up, with one chunk even for no data: 1025 bytes make 2 chunks, so 26 + 1025 + 34 =
    // 1085 bytes are reserved.
    const size_t chunks = length == 0 ? 1 : (length + kPiece - 1) / kPiece;
    out.reserve(kPrefixBytes + length + kOverhead * chunks);
    seal(static_cast<const unsigned char*>(data), length, s1, s2, [&](const unsigned char* p, size_t n) {
        out.append(reinterpret_cast<const char*>(p), n);
        return true;
    });
    return out;
}

std::shared_ptr<std::string> localEncrypt(const std::string& plaintext) {
    uint8_t s1, s2;
    drawSelectors(s1, s2);
    return std::make_shared<std::string>(localSeal(plaintext.data(), plaintext.size(), s1, s2));
}

std::optional<std::string> localOpen(const void* data, size_t length) {
    const auto* in = static_cast<const unsigned char*>(data);
    // The minimum length lets start() read the whole prefix and makes the loop below run at least
    // once, so a bare prefix cannot pass for empty data.
    if (!in || length < kMinContainer) return std::nullopt;
    Opener opener;
    if (!opener.start(in)) return std::nullopt;
    std::string plain;
    // The container is longer than its plaintext, so appending never reallocates and leaves no
    // unwiped copy behind in freed memory.
    plain.reserve(length);
    for (size_t pos = kPrefixBytes; pos < length;) {
        // Only the last chunk may be shorter than 1041 bytes: a container of 1085 splits after the
        // prefix into 1041 and 18.
        const size_t chunk = length - pos > kChunk ? kChunk : length - pos;
        if (!opener.open(in + pos, chunk, pos + chunk == length, plain)) {
            sodium_memzero(plain.data(), plain.size());
            return std::nullopt;
        }
        pos += chunk;
    }
    return plain;
}

std::optional<std::string> localOpen(const std::string& container) {
    return localOpen(container.data(), container.size());
}

std::shared_ptr<std::string> localDecrypt(const void* data, size_t length) {
    auto plain = localOpen(data, length);
    // A failure and sealed empty data both come out as "" here; localOpen tells them apart.
    return std::make_shared<std::string>(plain ? std::move(*plain) : std::string());
}

std::shared_ptr<std::string> localDecrypt(const std::string& container) {
    return localDecrypt(container.data(), container.size());
}

bool localEncryptFile(const void* data, size_t length, const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return false;
    uint8_t s1, s2;
    drawSelectors(s1, s2);
    const bool written = seal(static_cast<const unsigned char*>(data), length, s1, s2,
                              [&](const unsigned char* p, size_t n) { return std::fwrite(p, 1, n, file) == n; });
    // Buffered bytes may reach the file only on closing, so a failed fclose counts as a failed
    // write.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

bool localEncryptToFile(const std::string& data, const std::filesystem::path& path) {
    return localEncryptFile(data.data(), data.size(), path);
}

std::shared_ptr<std::string> localDecryptFile(const std::filesystem::path& path) {
    auto result = std::make_shared<std::string>();
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return result;
    unsigned char prefix[kPrefixBytes];
    Opener opener;
    bool ok = std::fread(prefix, 1, sizeof prefix, file) == sizeof prefix && opener.start(prefix);
    unsigned char chunk[kChunk];
    while (ok) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (std::ferror(file)) {
            ok = false;
            break;
        }
        if (n == 0) {  // a prefix without any chunk
            ok = false;
            break;
        }
        // A short read means the end of the file. After a full chunk one more byte is read to see
        // whether anything follows, and is pushed back because it begins the next chunk.
        bool last = n < sizeof chunk;
        if (!last) {
            const int next = std::fgetc(file);
            // fgetc returns EOF for a read error as well, so ferror decides whether this really is
            // the end.
            if (next == EOF)
                last = !std::ferror(file);
            else
                std::ungetc(next, file);
            if (std::ferror(file)) ok = false;
        }
        ok = ok && opener.open(chunk, n, last, *result);
        if (last) break;
    }
    std::fclose(file);
    if (!ok) result->clear();
    return result;
}
