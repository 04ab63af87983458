// Typed secrets (PINs, passwords) kept in the order they were added. Every
// copy this object makes is overwritten with zeros before its memory goes
// back to the allocator: on clear, on growth and on destruction.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

class SecretTexts {
public:
    SecretTexts() = default;
    ~SecretTexts();
    SecretTexts(const SecretTexts&) = delete;
    SecretTexts& operator=(const SecretTexts&) = delete;

    void append(const wxString& text);
    // Overwrites and drops every text.
    void clear();
    // Overwrites and drops the texts from position `count` on.
    void truncate(size_t count);
    const std::vector<wxString>& items() const { return items_; }

private:
    std::vector<wxString> items_;
};

// Overwrites the characters of `text` (its whole buffer) with zeros and empties it.
void wipeText(wxString& text);

// The typed text as UTF-8, converted straight into `out`'s own buffer: unlike
// the toolkit's own conversions, it leaves no copy inside `text` or elsewhere.
// `out` stays as it was for an empty text and is wiped when the text does not convert.
void secretUtf8(const wxString& text, std::string& out);
