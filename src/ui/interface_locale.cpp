/*
 * Applies one locale name to the toolkit's locale and its text language, and loads the matching
 * message catalogue.
 */
#include "ui/interface_locale.h"

#include <wx/translation.h>
#include <wx/uilocale.h>

#include "platform/text_language.h"

namespace {

constexpr const char* kInterfaceLocale = "zh_CN.UTF-8";

}  // namespace

bool setupInterfaceLocale() {
    wxUILocale::UseLocaleName(kInterfaceLocale);
    auto* translations = new wxTranslations();
    // Set takes ownership, so the object is not deleted here.
    wxTranslations::Set(translations);
    translations->SetLanguage("zh_CN");
    return translations->AddStdCatalog();
}

bool holdInterfaceTextLanguage() { return holdTextLanguage(kInterfaceLocale); }
