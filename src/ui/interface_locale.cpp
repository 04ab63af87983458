#include "ui/interface_locale.h"

#include <wx/translation.h>
#include <wx/uilocale.h>

bool setupInterfaceLocale() {
    wxUILocale::UseLocaleName("zh_CN.UTF-8");
    auto* translations = new wxTranslations();
    wxTranslations::Set(translations);
    translations->SetLanguage("zh_CN");
    return translations->AddStdCatalog();
}
