#include "platform/web_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/system_paths.h"

namespace {

constexpr const char* kModuleFile = "norvane-web.so";

struct EngineState {
    WebEngine* engine = nullptr;
    bool tried = false;
};

EngineState& state() {
    static EngineState s;
    return s;
}

std::string webEngineModulePath() {
    if (const char* named = std::getenv("NORVANE_WEB_MODULE"); named != nullptr && *named != '\0') return named;
    return programFilePath(kModuleFile, ProgramFileUse::load).string();
}

}  // namespace

void installWebEngine(WebEngine* engine) { state().engine = engine; }

bool webEngineInstalled() {
    if (state().engine != nullptr) return true;
    const std::string path = webEngineModulePath();
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

WebEngine* webEngine() {
    EngineState& s = state();
    if (s.engine != nullptr || s.tried) return s.engine;
    s.tried = true;
    const std::string path = webEngineModulePath();
    // Every symbol is bound now, so a module that does not fit this program
    // fails here rather than part-way through a window. Its code installs the
    // engine as the module is loaded; it stays loaded for the life of the process.
    void* module = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "the web engine could not be loaded: %s\n",
                     path.empty() ? "no norvane-web.so beside the program nor in its private folder" : ::dlerror());
        return nullptr;
    }
    if (s.engine == nullptr) std::fprintf(stderr, "the web engine's module %s installed no engine\n", path.c_str());
    return s.engine;
}
