// A reader of one sealed data file (the local container) that opens it chunk
// by chunk while it is read, so that a large file is never held whole in
// memory. It holds a file descriptor, two chunk buffers and the stream state,
// no toolkit object: it may be handed to another thread and read there, by
// one reader at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <sodium.h>
#include <wx/stream.h>

class wxZeroInputStream : public wxInputStream {
public:
    explicit wxZeroInputStream(const std::filesystem::path& path);
    ~wxZeroInputStream() override;
    wxZeroInputStream(const wxZeroInputStream&) = delete;
    wxZeroInputStream& operator=(const wxZeroInputStream&) = delete;

    bool IsOk() const override;
    // The plaintext length that the file's size gives.
    wxFileOffset GetLength() const override;
    bool IsSeekable() const override { return false; }
    // True once the final chunk has been read and all its bytes delivered.
    bool Eof() const override;

protected:
    size_t OnSysRead(void* buffer, size_t size) override;
    wxFileOffset OnSysSeek(wxFileOffset, wxSeekMode) override { return OnSysTell(); }
    wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(delivered_); }

private:
    // Reads and opens the next chunk; false when it brought no byte.
    bool refill();
    bool failed() const { return m_lasterror == wxSTREAM_READ_ERROR; }

    int fd_ = -1;
    std::unique_ptr<unsigned char[]> in_;
    std::unique_ptr<unsigned char[]> out_;
    size_t position_ = 0;
    size_t unread_ = 0;
    uint64_t delivered_ = 0;
    wxFileOffset length_ = 0;
    crypto_secretstream_xchacha20poly1305_state state_{};
    unsigned char key_[32]{};
    bool headerRead_ = false;
    bool finalRead_ = false;
};

// "gif", "tiff", "jpg" or "png" from the first plaintext byte of a sealed data
// file ("png" also when nothing can be read).
std::string imageFileFormat(const std::filesystem::path& path);
