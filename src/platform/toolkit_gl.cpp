#include "platform/toolkit_gl.h"

#include <cstdlib>

#include <wx/module.h>

namespace {

constexpr const char* kVariable = "GDK_GL";

bool setHere = false;

// GDK reads the variable once, while the toolkit starts; wx starts its
// modules right after that.
class ToolkitGlVariable : public wxModule {
public:
    bool OnInit() override {
        if (setHere) ::unsetenv(kVariable);
        setHere = false;
        return true;
    }
    void OnExit() override {}

private:
    wxDECLARE_DYNAMIC_CLASS(ToolkitGlVariable);
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(ToolkitGlVariable, wxModule);

void skipToolkitGlProbe() {
    if (std::getenv(kVariable)) return;
    setHere = ::setenv(kVariable, "disable", 1) == 0;
}
