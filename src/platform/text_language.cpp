/*
 * Makes Pango settle on the language of a locale that may not be installed. If it is missing, a
 * temporary folder offers the system's UTF-8 character data under that name, the C library is
 * pointed there, and Pango is asked for its default language, which it then keeps. The order
 * matters: the old locale and variable are saved first, and put back only after Pango has
 * answered.
 */
#include "platform/text_language.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <glib.h>
#include <locale.h>
#include <pango/pango.h>

namespace {

namespace fs = std::filesystem;

// The C library's UTF-8 character data, present wherever its C.UTF-8 locale is
// installed as files.
constexpr const char* kUtf8CharacterData[] = {"/usr/lib/locale/C.utf8/LC_CTYPE", "/usr/lib/locale/C.UTF-8/LC_CTYPE"};

bool localeExists(const char* name) {
    const locale_t found = ::newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
    if (found == static_cast<locale_t>(nullptr)) return false;
    ::freelocale(found);
    return true;
}

// Returns a copy, since a later setenv may invalidate the pointer from getenv; nullopt keeps an
// unset variable apart from an empty one.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void restoreVariable(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// A folder that holds `name` as a locale with only character data, which is
// the C library's UTF-8 data; removed with the object.
class BorrowedLocale {
public:
    explicit BorrowedLocale(const char* name) {
        fs::path data;
        std::error_code error;
        for (const char* candidate : kUtf8CharacterData)
            if (fs::is_regular_file(candidate, error)) {
                data = candidate;
                break;
            }
        if (data.empty()) return;
        gchar* made = g_dir_make_tmp("norvane-language-XXXXXX", nullptr);
        if (made == nullptr) return;
        // Stored before the steps that can still fail, so the destructor also removes a half-made
        // folder.
        folder_ = made;
        g_free(made);
        const fs::path locale = folder_ / name;
        if (!fs::create_directory(locale, error) || error) return;
        fs::create_symlink(data, locale / "LC_CTYPE", error);
        ready_ = !error;
    }
    ~BorrowedLocale() {
        std::error_code error;
        // remove_all deletes the symlink itself and does not follow it, so the system's character
        // data stays.
        if (!folder_.empty()) fs::remove_all(folder_, error);
    }
    BorrowedLocale(const BorrowedLocale&) = delete;
    BorrowedLocale& operator=(const BorrowedLocale&) = delete;

    bool ready() const { return ready_; }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
    bool ready_ = false;
};

}  // namespace

bool holdTextLanguage(const char* name) {
    if (localeExists(name)) return true;
    // Pango hands out one pointer per language, which is why comparing pointers at the end is
    // enough.
    PangoLanguage* wanted = pango_language_from_string(name);
    BorrowedLocale borrowed(name);
    if (!borrowed.ready()) {
        std::fprintf(stderr, "the locale %s is not installed and no UTF-8 character data was found\n", name);
        return false;
    }
    // Copied because the next setlocale call may overwrite the string returned.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    const std::optional<std::string> path = variable("LOCPATH");
    ::setenv("LOCPATH", borrowed.folder().c_str(), 1);
    const bool named = std::setlocale(LC_CTYPE, name) != nullptr;
    // Pango reads the name once and keeps the language for the process.
    PangoLanguage* taken = pango_language_get_default();
    if (named) std::setlocale(LC_CTYPE, previous.c_str());
    restoreVariable("LOCPATH", path);
    // False if the locale could not be named, or if Pango had already settled on another language.
    return taken == wanted;
}
