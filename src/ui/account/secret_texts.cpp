/*
 * Keeps typed secrets from lingering in freed memory. Texts leave the list through truncate, which
 * wipes each one before popping it; clear, the destructor and the growth in append all go through
 * it.
 */
#include "ui/account/secret_texts.h"

#include <sodium.h>

#include "base/utils.h"

static_assert(wxUSE_UNICODE_WCHAR, "wipeText overwrites the wide-character buffer of wxString");

void wipeText(wxString& text) {
    auto* characters = const_cast<wxStringCharType*>(text.wx_str());
    // The whole capacity is cleared, not just the length, since a longer earlier text may still
    // lie past the end.
    sodium_memzero(characters, text.capacity() * sizeof(wxStringCharType));
    text.clear();
}

SecretTexts::~SecretTexts() { clear(); }

void SecretTexts::append(const wxString& text) {
    if (items_.size() == items_.capacity()) {
        // Grown by hand: the vector's own reallocation would free the old
        // copies without overwriting them.
        std::vector<wxString> larger;
        // Room for 4 at first, then doubled: the fifth text moves the list to 8.
        larger.reserve(items_.empty() ? 4 : items_.size() * 2);
        for (const wxString& item : items_) larger.push_back(item);
        clear();
        items_.swap(larger);
    }
    items_.push_back(text);
}

void SecretTexts::clear() { truncate(0); }

void SecretTexts::truncate(size_t count) {
    while (items_.size() > count) {
        wipeText(items_.back());
        items_.pop_back();
    }
}

void secretUtf8(const wxString& text, std::string& out) {
    const wchar_t* wide = text.wc_str();
    // This first call only measures.
    const size_t length = wxConvUTF8.FromWChar(nullptr, 0, wide, text.length());
    if (length == wxCONV_FAILED || length == 0) return;
    out.assign(length, '\0');
    if (wxConvUTF8.FromWChar(out.data(), out.size(), wide, text.length()) == wxCONV_FAILED) wipeSecret(out);
}
