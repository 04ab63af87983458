/*
 * Decrypts a sealed file as a forward-only stream. The file starts with a 24-byte header and two
 * bytes that select the key; chunks of up to 1041 bytes follow. OnSysRead copies out of the
 * plaintext buffer and calls refill when that runs dry; refill reads the prefix on its first call
 * and then one chunk per call. While m_lasterror holds a read error, both deliver nothing.
 */
#include "search/zero_input_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/local_key_table.h"

namespace {

constexpr size_t kHeaderBytes = crypto_secretstream_xchacha20poly1305_HEADERBYTES;  // 24
constexpr size_t kPrefixBytes = kHeaderBytes + 2;
constexpr size_t kPiece = 1024;
constexpr size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;  // 17
constexpr size_t kChunk = kPiece + kOverhead;                               // 1041

// Reads exactly `size` bytes unless the file ends first; -1 on an error.
ssize_t readFully(int fd, unsigned char* buffer, size_t size) {
    // One read may bring fewer bytes than asked, so it repeats until the buffer is full; a result
    // below `size` means the file ended.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

wxZeroInputStream::wxZeroInputStream(const std::filesystem::path& path)
    : in_(new unsigned char[kChunk]), out_(new unsigned char[kPiece]) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // Only a regular file has a size from which the length can be worked out. An fd_ of -1 marks
    // the stream as unusable for IsOk and refill.
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        m_lasterror = wxSTREAM_READ_ERROR;
        return;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size > kPrefixBytes) {
        const uint64_t data = size - kPrefixBytes;
        const uint64_t rest = data % kChunk;
        // Each chunk loses its 17 extra bytes. A file of 2126 bytes has 2100 after the prefix: two
        // full chunks and 18 bytes, so 2 * 1024 + 1 = 2049.
        length_ = static_cast<wxFileOffset>(kPiece * (data / kChunk) + (rest >= kOverhead ? rest - kOverhead : 0));
    }
    if (sodium_init() < 0) m_lasterror = wxSTREAM_READ_ERROR;
}

wxZeroInputStream::~wxZeroInputStream() {
    if (fd_ >= 0) ::close(fd_);
    // The state, the key and the last plaintext are wiped; in_ holds only encrypted bytes.
    sodium_memzero(&state_, sizeof state_);
    sodium_memzero(key_, sizeof key_);
    sodium_memzero(out_.get(), kPiece);
}

bool wxZeroInputStream::IsOk() const { return fd_ >= 0; }

wxFileOffset wxZeroInputStream::GetLength() const { return length_; }

bool wxZeroInputStream::Eof() const { return finalRead_ && unread_ == 0; }

bool wxZeroInputStream::refill() {
    if (failed() || fd_ < 0) return false;
    if (!headerRead_) {
        unsigned char prefix[kPrefixBytes];
        if (readFully(fd_, prefix, sizeof prefix) != static_cast<ssize_t>(sizeof prefix)) {
            m_lasterror = wxSTREAM_READ_ERROR;
            return false;
        }
        // The key number is stored high byte first: bytes 1 and 2 give 258.
        localKeyTable(static_cast<uint16_t>(prefix[kHeaderBytes] * 256 + prefix[kHeaderBytes + 1]), key_);
        const int ready = crypto_secretstream_xchacha20poly1305_init_pull(&state_, prefix, key_);
        // The stream state now holds what decryption needs, so the key is wiped on success and
        // failure alike.
        sodium_memzero(key_, sizeof key_);
        if (ready != 0) {
            m_lasterror = wxSTREAM_READ_ERROR;
            return false;
        }
        headerRead_ = true;
    }
    const ssize_t got = readFully(fd_, in_.get(), kChunk);
    unsigned long long plain = 0;
    unsigned char tag = 0;
    // The last chunk may be short, but below 17 bytes it cannot be one. A file cut off at a chunk
    // border gives 0 here and so ends in a read error, not in a normal end.
    if (got < static_cast<ssize_t>(kOverhead) ||
        crypto_secretstream_xchacha20poly1305_pull(&state_, out_.get(), &plain, &tag, in_.get(),
                                                   static_cast<unsigned long long>(got), nullptr, 0) != 0) {
        m_lasterror = wxSTREAM_READ_ERROR;
        return false;
    }
    position_ = 0;
    unread_ = static_cast<size_t>(plain);
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) finalRead_ = true;
    return unread_ > 0;
}

size_t wxZeroInputStream::OnSysRead(void* buffer, size_t size) {
    if (size == 0) return 0;
    if (failed()) return 0;
    if (finalRead_ && unread_ == 0) {
        m_lasterror = wxSTREAM_EOF;
        return 0;
    }
    auto* target = static_cast<unsigned char*>(buffer);
    size_t copied = 0;
    for (;;) {
        // The first pass copies nothing, as no chunk is open yet. A first read of 1500 bytes from
        // a long file then takes 1024 and 476, and leaves 548 for the next call.
        const size_t n = std::min(unread_, size - copied);
        std::memcpy(target + copied, out_.get() + position_, n);
        position_ += n;
        unread_ -= n;
        copied += n;
        if (copied == size) break;
        if (finalRead_) break;
        if (!refill()) break;
    }
    delivered_ += copied;
    // Bytes copied before a failure are still returned, and a read error is not overwritten by the
    // end-of-file mark.
    if (copied == 0 && !failed()) m_lasterror = wxSTREAM_EOF;
    return copied;
}

std::string imageFileFormat(const std::filesystem::path& path) {
    wxZeroInputStream stream(path);
    unsigned char first = 0;
    stream.Read(&first, 1);
    // A failed or empty read becomes 0, which falls through to "png".
    if (stream.LastRead() != 1) first = 0;
    switch (first) {
        case 'G': return "gif";
        case 'I':
        case 'M': return "tiff";
        case 0xFF: return "jpg";
        default: return "png";
    }
}
