#include "platform/toolkit_gl.h"

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

#include <gtk/gtk.h>
#include <wx/module.h>

namespace {

constexpr const char* kVariable = "GDK_GL";
constexpr const char* kBuiltInInputMethod = "gtk-im-context-simple";

bool setHere = false;

bool empty(const char* text) { return text == nullptr || *text == '\0'; }

// "@im=NAME" in XMODIFIERS names an input method server; "none" names none.
bool namesInputMethodServer(const char* xModifiers) {
    if (empty(xModifiers)) return false;
    const char* at = std::strstr(xModifiers, "@im=");
    if (at == nullptr) return false;
    const std::string name(at + 4, std::strcspn(at + 4, "@"));
    return !name.empty() && name != "none";
}

void chooseInputMethod() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    gchar* configured = nullptr;
    g_object_get(settings, "gtk-im-module", &configured, nullptr);
    const std::string module =
        inputMethodModuleToSet(std::getenv("GTK_IM_MODULE"), std::getenv("XMODIFIERS"), configured ? configured : "");
    g_free(configured);
    if (!module.empty()) g_object_set(settings, "gtk-im-module", module.c_str(), nullptr);
}

// GDK reads the variable once, while the toolkit starts; wx starts its
// modules right after that, before any window exists.
class ToolkitGlVariable : public wxModule {
public:
    bool OnInit() override {
        if (setHere) ::unsetenv(kVariable);
        setHere = false;
        chooseInputMethod();
        return true;
    }
    void OnExit() override {}

private:
    wxDECLARE_DYNAMIC_CLASS(ToolkitGlVariable);
};

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(ToolkitGlVariable, wxModule);

bool inputThroughXInputMethod(const char* gtkImModule, const char* xModifiers) {
    if (!empty(gtkImModule)) return std::strcmp(gtkImModule, "xim") == 0;
    return namesInputMethodServer(xModifiers);
}

std::string inputMethodModuleToSet(const char* gtkImModule, const char* xModifiers, const std::string& configured) {
    if (!empty(gtkImModule) || !configured.empty() || namesInputMethodServer(xModifiers)) return {};
    return kBuiltInInputMethod;
}

namespace {

constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kEglVendorFolders = "__EGL_VENDOR_LIBRARY_DIRS";
// A path that can never name a file.
constexpr const char* kNoFile = "/dev/null/none.json";
constexpr int kEglExtensions = 0x3055;

// The EGL dispatch library reads its list of drivers once, at the first EGL
// call. Read while the list names nothing, the process keeps no EGL driver for
// its life, and the web engine draws its views here without one; its page
// processes, started later with the environment as it was, load theirs.
void withoutEglDrivers() {
    if (std::getenv(kEglVendorFiles) || std::getenv(kEglVendorFolders)) return;
    void* egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (egl == nullptr) return;
    using QueryString = const char* (*)(void*, int);
    auto query = reinterpret_cast<QueryString>(::dlsym(egl, "eglQueryString"));
    if (query != nullptr && ::setenv(kEglVendorFiles, kNoFile, 1) == 0) {
        query(nullptr, kEglExtensions);
        ::unsetenv(kEglVendorFiles);
    }
}

}  // namespace

void skipToolkitGlProbe() {
    if (std::getenv(kVariable)) return;
    if (inputThroughXInputMethod(std::getenv("GTK_IM_MODULE"), std::getenv("XMODIFIERS"))) return;
    setHere = ::setenv(kVariable, "disable", 1) == 0;
    withoutEglDrivers();
}
