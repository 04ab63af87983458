#include "platform/toolkit_backend.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gdk/gdk.h>
#include <wx/module.h>

namespace {

constexpr const char* kVariable = "GDK_BACKEND";

// GDK tries only the backends the variable names, among those allowed.
std::optional<std::string> sessionChoice;

// GDK reads the variable once, while the toolkit starts; wx starts its
// modules right after that, before any window exists.
class ToolkitBackendVariable : public wxModule {
public:
    bool OnInit() override {
        if (sessionChoice) ::setenv(kVariable, sessionChoice->c_str(), 1);
        sessionChoice.reset();
        return true;
    }
    void OnExit() override {}

private:
    wxDECLARE_DYNAMIC_CLASS(ToolkitBackendVariable);
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(ToolkitBackendVariable, wxModule);

void holdToolkitToX11() {
    gdk_set_allowed_backends("x11");
    const char* chosen = std::getenv(kVariable);
    if (chosen == nullptr) return;
    sessionChoice = chosen;
    ::unsetenv(kVariable);
}

bool toolkitOpenedDisplay() { return gdk_display_get_default() != nullptr; }
