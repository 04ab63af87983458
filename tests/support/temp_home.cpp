/*
 * Points HOME and the XDG variables of the whole process at folders below one root. Both
 * constructors choose the root and then share setUp, which creates the folders, sets the
 * environment and registers the instance; code that looks up these variables must run after it.
 */
#include "support/temp_home.h"

#include <sys/stat.h>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace norvane::test {
namespace {
TempHome* g_current = nullptr;
}

TempHome::TempHome() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so templ then holds the real path. An unset or empty
    // TMPDIR means /tmp.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/norvane-test-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    setUp();
}

TempHome::TempHome(const std::filesystem::path& root) : root_(root), kept_(true) {
    std::filesystem::create_directories(root_);
    setUp();
}

void TempHome::setUp() {
    const std::pair<const char*, const char*> vars[] = {
        {"XDG_CONFIG_HOME", "home/.config"}, {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_CACHE_HOME", "home/.cache"},   {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "run"},
    };
    std::filesystem::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    for (const auto& [name, sub] : vars) {
        auto dir = root_ / sub;
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0700);
        ::setenv(name, dir.c_str(), 1);
    }
    g_current = this;
}

TempHome::~TempHome() {
    // A later instance may have taken over the registration, which must then stay.
    if (g_current == this) g_current = nullptr;
    if (kept_) return;
    // Errors go into ec because a destructor must not throw. The owner's rights are restored
    // first, since a test may have removed them from the root.
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

TempHome* TempHome::current() { return g_current; }

}  // namespace norvane::test
