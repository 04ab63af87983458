// Typed secrets (PINs, passwords) kept in the order they were added. Every
// copy this object makes is overwritten with zeros before its memory goes
// back to the allocator: on clear, on growth and on destruction.
#pragma once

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
    const std::vector<wxString>& items() const { return items_; }

private:
    std::vector<wxString> items_;
};

// Overwrites the characters of `text` (its whole buffer) with zeros and empties it.
void wipeText(wxString& text);
